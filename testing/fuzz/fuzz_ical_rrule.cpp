// Arbitrary bytes as an RRULE value; every accepted rule is expanded from a fixed start to
// a distant horizon. The caps must bound the work, and the instances must ascend.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/ical/rrule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::ical;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rule = parse_rrule(text);
  if (!rule) return 0;
  if (text.find_first_of("\r\n") != std::string_view::npos) std::abort();
  const DateTime start{days_from_ymd(2024, 2, 29), 9 * 3600, 0};
  const DateTime horizon{days_from_ymd(2034, 1, 1), 0, 0};
  const auto list = expand_rrule(*rule, start, std::nullopt, horizon);
  if (list.size() > rrule_instance_cap || list.empty() || list.front() != start) std::abort();
  for (std::size_t i = 1; i < list.size(); ++i)
    if (!(list[i - 1] < list[i]) || list[i] > horizon) std::abort();
  return 0;
}
