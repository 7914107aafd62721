/*
 * ASCII-only helpers for looking up, comparing and checking header fields, independent of the
 * locale and without shared state.
 */
#include "platform/http/headers.h"

#include <charconv>

namespace nimbrel::http {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The view points into the list, so it is valid only while that field is neither changed nor
// moved.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& field : headers) {
    if (iequals(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  auto value = find_header(headers, "Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value must be digits that fit 64 bits: "12x" stops early at the x, and a larger
  // number sets ec; both give no length.
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the 0x20 test without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace nimbrel::http
