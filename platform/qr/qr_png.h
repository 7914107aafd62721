#pragma once
// Text to a QR code image: the symbol from libqrencode (level M, smallest version,
// automatic segment split), rasterised at 4 pixels per module with a 4-module
// quiet zone and written as an 8-bit greyscale PNG.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::qr {

struct QrError {
  std::string text;  // the encoder's reason, e.g. "data too long"
  std::string message() const { return text; }
  friend bool operator==(const QrError&, const QrError&) = default;
};

// N × N modules, row by row; true is dark.
struct QrSymbol {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

inline constexpr int pixels_per_module = 4;
inline constexpr int quiet_zone_modules = 4;

// The text's UTF-8 bytes as a QR symbol.
Result<QrSymbol, QrError> encode_symbol(std::string_view text);

// S × (S + 1) bytes, S = 4 × N + 32: each row a filter byte 0 and S grey pixels.
std::string rasterise(const QrSymbol& symbol);

// The PNG bytes of the text's QR code.
Result<std::string, QrError> qr_png(std::string_view text);

}  // namespace nimbrel::qr
