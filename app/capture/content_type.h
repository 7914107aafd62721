#pragma once
// What an answer's Content-Type says, read as the WHATWG MIME Sniffing Standard parses a MIME
// type: the essence ("text/html", lower case) and the charset parameter as given.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::app::capture {

struct ContentType {
  std::string essence;
  std::optional<std::string> charset;
};

// None for a value that is no MIME type ("html", "text/", a type with a space in it).
std::optional<ContentType> parse_content_type(std::string_view value);

// What a capture does with an answer of that type: copy its article, keep its text, or
// neither. No type at all, or one that does not parse, counts as a page.
enum class AnswerKind { page, text, other };
AnswerKind answer_kind(const std::optional<ContentType>& type);

}  // namespace nimbrel::app::capture
