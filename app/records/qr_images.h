#pragma once
// QR code images for the commands that hand one to the front end (device linking,
// safety numbers): the PNG bytes, or the command layer's error.
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/qr/qr_png.h"

namespace nimbrel::app {

// Internal "qr: " and the encoder's reason, e.g. "qr: data too long".
inline Result<std::string, ShellError> qr_png(std::string_view text) {
  auto png = qr::qr_png(text);
  if (!png) return fail(ShellError::internal("qr: " + png.error().message()));
  return std::move(*png);
}

}  // namespace nimbrel::app
