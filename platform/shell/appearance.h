#pragma once
// The toolkit's light or dark variant, which the web view's own pop-ups (a select's list,
// suggestions) are drawn in; the page's style sheet cannot reach them.
#include <optional>

namespace nimbrel::shell {

// Asks for the dark variant (true), the light one (false), or what the desktop chose (none).
// Main thread only.
void prefer_dark_variant(std::optional<bool> dark);

// Whether the dark variant is asked for now. Main thread only.
bool dark_variant_preferred();

}  // namespace nimbrel::shell
