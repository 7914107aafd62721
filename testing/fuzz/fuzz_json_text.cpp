// Arbitrary bytes as JSON text for the strict reader (its scanner and tape). Whatever it
// accepts, an outside reader accepts too, to the same value; and the value written out reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "testing/fuzz/fuzz_require.h"

namespace {

nlohmann::json read(std::string_view text, bool& ok) {
  auto reader = nimbrel::json::Reader::from_text(text);
  auto value = reader.read_value();
  ok = value.has_value() && reader.finish().has_value();
  return ok ? std::move(*value) : nlohmann::json();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  const nlohmann::json value = read(text, ok);
  if (!ok) return 0;
  // A NUL byte outside a string ends the text for this reader.
  const auto outside = nlohmann::json::parse(text.substr(0, text.find('\0')), nullptr, false);
  nimbrel::fuzz::require(!outside.is_discarded() && outside == value);
  bool again_ok = false;
  const nlohmann::json again = read(value.dump(), again_ok);
  nimbrel::fuzz::require(again_ok && again == value);
  return 0;
}
