#include "app/capture/content_type.h"

#include "platform/base/ascii.h"

namespace nimbrel::app::capture {

namespace {

bool http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!token_char(c)) return false;
  }
  return true;
}

bool quoted_string_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b != 0x7F);
}

std::string_view trim_http_end(std::string_view s) {
  while (!s.empty() && http_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ContentType> parse_content_type(std::string_view value) {
  while (!value.empty() && http_space(value.front())) value.remove_prefix(1);
  value = trim_http_end(value);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || !is_token(value.substr(0, slash))) return std::nullopt;
  std::size_t at = value.find(';', slash + 1);
  if (at == std::string_view::npos) at = value.size();
  const std::string_view subtype = trim_http_end(value.substr(slash + 1, at - slash - 1));
  if (!is_token(subtype)) return std::nullopt;
  ContentType out{ascii_lower(value.substr(0, slash)) + "/" + ascii_lower(subtype), std::nullopt};
  while (at < value.size()) {
    ++at;  // past the ";"
    while (at < value.size() && http_space(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && value[end] != ';' && value[end] != '=') ++end;
    const std::string name = ascii_lower(value.substr(at, end - at));
    at = end;
    if (at >= value.size()) break;
    if (value[at] == ';') continue;
    ++at;  // past the "="
    if (at >= value.size()) break;
    std::string parameter;
    if (value[at] == '"') {
      for (++at; at < value.size(); ++at) {
        if (value[at] == '"') break;
        if (value[at] == '\\') {
          if (++at >= value.size()) {
            parameter += '\\';
            break;
          }
        }
        parameter += value[at];
      }
      while (at < value.size() && value[at] != ';') ++at;
    } else {
      end = value.find(';', at);
      if (end == std::string_view::npos) end = value.size();
      parameter = std::string(trim_http_end(value.substr(at, end - at)));
      at = end;
      if (parameter.empty()) continue;
    }
    bool quotable = true;
    for (char c : parameter) quotable = quotable && quoted_string_char(c);
    // The first valid parameter of a name counts.
    if (name == "charset" && !out.charset && quotable) out.charset = std::move(parameter);
  }
  return out;
}

AnswerKind answer_kind(const std::optional<ContentType>& type) {
  if (!type || type->essence == "text/html" || type->essence == "application/xhtml+xml") return AnswerKind::page;
  if (type->essence == "text/plain") return AnswerKind::text;
  return AnswerKind::other;
}

}  // namespace nimbrel::app::capture
