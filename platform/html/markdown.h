#pragma once
// HTML to Markdown with fixed settings: ATX headings, backtick fences, "*" bullets followed by
// three spaces, "1." numbers followed by two, inline links, and nothing kept as raw HTML.
// Where those leave the output open it follows the common converter's defaults ("* * *"
// rules, two-space line breaks, "_" and "**" emphasis). Beyond them: every <pre> is a code
// block with its lines, in the language a "language-…" class names; a table whose first row is
// a header row is a pipe table; a heading's pilcrow or link-sign link to itself is left out.
//
// Nothing from the page can become live markup: scripts, styles, embedded objects and form
// controls are dropped with their text, every text escapes the Markdown characters and "<",
// links keep only http, https and mailto targets and images only http and https sources
// (otherwise the link's text or the image's alt text stays).
#include <string>
#include <string_view>

#include "platform/html/dom.h"

namespace nimbrel::html {

// Converts the children of `root`. The tree is changed (white space is collapsed in place).
std::string to_markdown(Node& root);

// The code as a fenced block, with no line around it: the fence is longer than any run of
// backticks in the code that could close it, and one final line feed of the code is dropped.
std::string code_block(std::string_view code, std::string_view language);

}  // namespace nimbrel::html
