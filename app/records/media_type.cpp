/*
 * Tells a media type from a path's extension by searching a fixed table in order, with
 * octet-stream as the answer for everything unknown.
 */
#include "app/records/media_type.h"

#include <array>
#include <utility>

#include "platform/base/ascii.h"

namespace nimbrel::app {
namespace {

// Extensions stand without their dot. The row count is part of the type, so a new row needs a
// higher number.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> mime_types{{
    {"md", "text/markdown"},     {"markdown", "text/markdown"}, {"txt", "text/plain"},
    {"keep", "text/plain"},      {"csv", "text/csv"},           {"htm", "text/html"},
    {"html", "text/html"},       {"ics", "text/calendar"},      {"vcf", "text/vcard"},
    {"yml", "application/yaml"}, {"yaml", "application/yaml"},  {"json", "application/json"},
    {"png", "image/png"},        {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},        {"webp", "image/webp"},        {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},        {"ico", "image/x-icon"},       {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},          {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},        {"flac", "audio/flac"},        {"mp4", "video/mp4"},
    {"webm", "video/webm"},      {"mov", "video/quicktime"},    {"zip", "application/zip"},
}};

}  // namespace

std::string_view mime_for_path(std::string_view path) {
  // Cutting to the last segment first keeps a dot in a folder name out of it: "a.b/readme" has no
  // extension.
  const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = last.rfind('.');
  // "notes." has nothing after its dot and counts as having none, while ".keep" gives "keep" and
  // so text/plain.
  if (dot == std::string_view::npos || dot + 1 == last.size()) return "application/octet-stream";
  const std::string_view extension = last.substr(dot + 1);
  for (const auto& [ext, mime] : mime_types) {
    if (equals_ignore_ascii_case(extension, ext)) return mime;
  }
  return "application/octet-stream";
}

// The comparison is exact, so "application/json" with a parameter after it does not count as text.
bool is_text_mime(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/yaml" || mime == "application/json";
}

}  // namespace nimbrel::app
