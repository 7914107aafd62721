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

// Whether the answer's type says nothing of it: none, none that parses, or one of the
// standard's stand-ins for an unknown type ("unknown/unknown", "application/unknown", "*/*").
bool type_unknown(const std::optional<ContentType>& type);

// The bytes of the MIME Sniffing Standard's resource header: what sniffed_type looks at.
inline constexpr std::size_t sniffed_bytes = 1445;

// The type that the first bytes of an answer of unknown type show, as the standard's rules
// for an unknown type find it: a page's markup or text gives none (it is read as a page);
// PDF "application/pdf"; a picture, a sound, a video or an archive by its signature
// ("image/png", "application/zip"); other binary bytes "application/octet-stream".
std::optional<std::string> sniffed_type(std::string_view head);

}  // namespace nimbrel::app::capture
