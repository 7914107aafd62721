#include "platform/qr/qr_png.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/qr/png_writer.h"

namespace nimbrel::qr {
namespace {

struct QrcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

QrError encoder_error(int error) {
  if (error == ERANGE) return QrError{"data too long"};
  return QrError{std::strerror(error)};
}

}  // namespace

Result<QrSymbol, QrError> encode_symbol(std::string_view text) {
  const std::string bytes(text);
  errno = 0;
  std::unique_ptr<QRcode, QrcodeFree> code;
  if (bytes.empty()) {
    // The string entry points refuse empty data; an empty input gives the
    // smallest symbol holding only the terminator.
    std::unique_ptr<QRinput, void (*)(QRinput*)> input(QRinput_new2(0, QR_ECLEVEL_M), QRinput_free);
    if (input) code.reset(QRcode_encodeInput(input.get()));
  } else if (bytes.find('\0') == std::string::npos) {
    // Mode hint QR_MODE_8 lets the encoder split the text into numeric,
    // alphanumeric and byte segments; kanji mode would want Shift JIS, not UTF-8.
    code.reset(QRcode_encodeString(bytes.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    // A C string cannot hold NUL: such text goes whole in byte mode.
    code.reset(QRcode_encodeData(static_cast<int>(bytes.size()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M));
  }
  if (!code) return fail(encoder_error(errno == 0 ? EINVAL : errno));
  QrSymbol symbol;
  symbol.size = code->width;
  symbol.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
  return symbol;
}

std::string rasterise(const QrSymbol& symbol) {
  const int s = pixels_per_module * symbol.size + 2 * pixels_per_module * quiet_zone_modules;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(s) * static_cast<std::size_t>(s + 1));
  for (int y = 0; y < s; ++y) {
    raw.push_back(0);  // filter type: none
    const int my = y / pixels_per_module - quiet_zone_modules;
    for (int x = 0; x < s; ++x) {
      const int mx = x / pixels_per_module - quiet_zone_modules;
      const bool inside = mx >= 0 && mx < symbol.size && my >= 0 && my < symbol.size;
      raw.push_back(inside && symbol.at(mx, my) ? static_cast<char>(0) : static_cast<char>(255));
    }
  }
  return raw;
}

Result<std::string, QrError> qr_png(std::string_view text) {
  auto symbol = encode_symbol(text);
  if (!symbol) return fail(std::move(symbol.error()));
  const auto s = static_cast<std::uint32_t>(pixels_per_module * symbol->size +
                                            2 * pixels_per_module * quiet_zone_modules);
  return write_png(s, s, rasterise(*symbol));
}

}  // namespace nimbrel::qr
