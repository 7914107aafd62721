// Arbitrary bytes as the argument text of a command: once as the JSON text of a headless
// run (the value is the record), once as a web view call's body (the record is "args"). Every
// record of the application's commands is decoded from what parses; every outcome must be
// printable the way the program prints it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/commands/app_args.h"
#include "app/commands/args.h"
#include "app/commands/argument_text.h"
#include "app/commands/invoke_arguments.h"
#include "app/commands/updates_args.h"
#include "app/errors/shell_error.h"
#include "platform/json/writer.h"

namespace {

namespace commands = nimbrel::app::commands;

void require(bool holds) {
  if (!holds) std::abort();
}

template <class X>
void decode(const nlohmann::json& value) {
  auto decoded = commands::argument_error(commands::deserialize<X>(value));
  if (!decoded) {
    const auto& error = decoded.error();
    require(error.message().starts_with("arguments: "));
    // The headless error line and the web view's error object.
    require(!nimbrel::app::serialize_error(error).empty());
    require(nimbrel::json::write_compact(nimbrel::app::error_object(error)).has_value());
  }
}

void decode_every_record(const nlohmann::json& value) {
  decode<commands::Empty>(value);
  decode<commands::app_args::PrefsArgs>(value);
  decode<commands::app_args::OpenArgs>(value);
  decode<commands::app_args::NotifyArgs>(value);
  decode<commands::updates_args::SetArgs>(value);
  decode<commands::updates_args::InstallArgs>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = commands::parse_argument_text(text)) {
    // What parsed can be written back: results built from it are printable.
    require(nimbrel::json::write_compact(*value).has_value());
    decode_every_record(*value);
  } else {
    require(!value.error().message().empty());
  }

  auto args = commands::invoke_arguments("prefs_put", text, commands::PayloadKind::json);
  if (args) {
    decode_every_record(*args);
  } else {
    require(args.error().starts_with("invalid args `args` for command `prefs_put`: "));
  }
  return 0;
}
