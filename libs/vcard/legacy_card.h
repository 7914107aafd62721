#pragma once
// vCard 2.1 and 3.0 writing styles that the content-line reader does not take: bare type
// parameters (TEL;CELL:) and QUOTED-PRINTABLE values with their CHARSET and soft line breaks.
// Imports bring such cards to the common form before reading them.
#include <string>
#include <string_view>

namespace nimbrel::vcard {

// The card text (CR LF lines) with each bare parameter written as TYPE=value, and each
// QUOTED-PRINTABLE value decoded from its CHARSET (UTF-8 when none or unknown) into UTF-8,
// its line breaks escaped, without ENCODING and CHARSET. The text values of a 2.1 card get
// 4.0's escapes. Other lines stay byte for byte.
std::string normalize_legacy_card(std::string_view card);

}  // namespace nimbrel::vcard
