#pragma once
// Turning a user's query text into an FTS5 MATCH expression. The language is
// small: words, "phrases", a trailing * for a prefix, and OR, AND and NOT in
// capitals between terms. Every term goes to FTS5 quoted, so nothing else the
// user types can act as FTS5 syntax.
#include <string>
#include <string_view>

namespace nimbrel::search {

// The expression; empty when the text holds no term.
std::string build_match_expression(std::string_view text);

// At least one character that is Alphabetic or numeric (Nd, Nl, No).
bool has_word_char(std::string_view text);

// "text" with inner double quotes doubled, then * for a prefix.
std::string quote_term(std::string_view text, bool prefix);

}  // namespace nimbrel::search
