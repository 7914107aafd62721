#pragma once
// The encoding of an HTML page's bytes, found as browsers find it before parsing: a byte-order
// mark, else the charset its server named, else a <meta> declaration early in the page, else
// UTF-8 (where a browser would guess from its locale).
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::html {

// Bytes of a page a <meta> declaration must lie within to count.
inline constexpr std::size_t prescan_length = 1024;

// The encoding that a <meta charset> or <meta http-equiv="Content-Type" content="…;charset=…">
// within the first prescan_length bytes names, by the HTML standard's prescan (comments and
// other tags' attributes passed over); UTF-16 declared there reads as UTF-8.
std::optional<std::string_view> declared_encoding(std::string_view bytes);

// The encoding named by a "charset=" inside a meta element's content attribute, as the HTML
// standard extracts it; `content` in lower case.
std::optional<std::string_view> content_encoding(std::string_view content);

// The encoding to decode the page with: byte-order mark, then `transport_label` (the charset
// parameter of the answer's Content-Type) when it names a known encoding, then the page's own
// declaration, then UTF-8.
std::string_view page_encoding(std::string_view bytes, std::optional<std::string_view> transport_label);

// The page's text in UTF-8, decoded by page_encoding.
std::string decode_page(std::string_view bytes, std::optional<std::string_view> transport_label);

}  // namespace nimbrel::html
