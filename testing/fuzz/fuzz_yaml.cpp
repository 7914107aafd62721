// Arbitrary bytes as YAML for the reader the vault's settings files go through. Whatever
// reads as a document converts to JSON or fails cleanly, and what the emitter writes for it
// reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/yaml/emitter.h"
#include "platform/yaml/json_conversion.h"
#include "platform/yaml/reader.h"
#include "testing/fuzz/fuzz_require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)nimbrel::yaml::parse_stream(text);
  auto document = nimbrel::yaml::parse_document(text);
  if (!document) return 0;
  (void)nimbrel::yaml::to_json(*document);
  auto written = nimbrel::yaml::emit(*document);
  if (!written) return 0;
  nimbrel::fuzz::require(nimbrel::yaml::parse_document(*written).has_value());
  return 0;
}
