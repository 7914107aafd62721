#pragma once
// The encoding a captured answer is read in, decided as a browser decides it: a byte-order
// mark or the answer's charset settle it; an HTML page's own early declaration, or else its
// bytes (UTF-8 when they are UTF-8, windows-1252 as browsers in most locales assume
// otherwise), give a first guess that a <meta> the parser meets later may still change, the
// page then being read again in the encoding it names.
#include <optional>
#include <string_view>

#include "platform/html/dom.h"

namespace nimbrel::app::capture {

struct FirstEncoding {
  std::string_view encoding;  // a name unicode::encoding_for_label answers
  bool tentative = false;     // a later <meta> may change it
};

// An HTML answer's: its byte-order mark's, the charset the answer names (a known label), the
// declaration within its first 1,024 bytes (tentative), else its bytes' (tentative).
FirstEncoding html_first_encoding(std::string_view bytes, std::optional<std::string_view> transport_label);

// A plain-text answer's: its byte-order mark's, the charset the answer names, else its bytes'.
std::string_view text_answer_encoding(std::string_view bytes, std::optional<std::string_view> transport_label);

// What the first <meta> of the parsed page that declares an encoding names, as the parser's
// rules for the head read it: a charset attribute naming a known encoding, else an
// http-equiv="Content-Type" whose content holds one; UTF-16 reads as UTF-8, as the parser
// changes to it. None when no <meta> declares one.
std::optional<std::string_view> parsed_meta_encoding(const html::Node& document);

}  // namespace nimbrel::app::capture
