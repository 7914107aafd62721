#pragma once
// The first-run set-up commands: the vault templates, the machine's hardware, and the
// fingerprint a new device shows for a scanned device-link code.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/setup_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> template_list(SharedState state);

// {os, arch, cpus, gpus: [{name, memoryBytes}], memoryBytes}.
asio::awaitable<Result<nlohmann::json, ShellError>> hardware_info(SharedState state);
// The same, blocking; the GPU tool is looked up on PATH and may run up to 10 s.
nlohmann::json probe_hardware();
// The cards of nvidia-smi's "name, MiB" lines: split at the last comma, lines whose figure
// does not read skipped.
std::vector<nlohmann::json> gpus_from(std::string_view tool_output);
// An unsigned decimal with one optional "+", at least one digit, no overflow.
std::optional<std::uint64_t> read_u64(std::string_view text);

// {fingerprint, server}: the fingerprint the approving device shows for this device's two
// link keys, once the server has said who it is. Creates the device seed when there is none.
asio::awaitable<Result<nlohmann::json, ShellError>> device_link_fingerprint(SharedState state,
                                                                            setup_args::PayloadArgs args);

CommandRows setup_command_rows() noexcept;

}  // namespace nimbrel::app::commands
