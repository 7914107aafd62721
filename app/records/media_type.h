#pragma once
// The media type of a vault file, told by its name alone.
#include <string_view>

namespace nimbrel::app {

// The media type by the last segment's extension (ASCII case ignored); octet-stream without one.
std::string_view mime_for_path(std::string_view path);
// text/*, application/yaml and application/json.
bool is_text_mime(std::string_view mime);

}  // namespace nimbrel::app
