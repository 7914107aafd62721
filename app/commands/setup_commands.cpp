/*
 * Gathers what first-run set-up shows: the built-in templates, the machine's hardware and the
 * fingerprint for a scanned code. The hardware goes through a chain: hardware_info runs
 * probe_hardware as a blocking task, which hands the text of nvidia-smi to gpus_from, which reads
 * each figure with read_u64. A value the probe cannot find out leaves its field at the default
 * instead of failing the command.
 */
#include "app/commands/setup_commands.h"

#include <unistd.h>

#include <charconv>

#include "app/state/app_state.h"
#include "app/commands/command_row.h"
#include "app/identity/link_qr.h"
#include "app/identity/device_linking.h"
#include "app/state/keychain.h"
#include "app/profiles/profiles.h"
#include "app/servers/server_login.h"
#include "libs/vaultstore/vault_templates.h"
#include "platform/json/record.h"
#include "platform/process/run_tool.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<std::vector<VaultTemplate>, ShellError>> template_list(SharedState) {
  std::vector<VaultTemplate> templates;
  for (const vaultstore::TemplateInfo& info : vaultstore::list_templates()) {
    templates.push_back({.description = info.description, .id = info.id, .name = info.name, .needs_model = info.needs_model});
  }
  co_return templates;
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
  // std::from_chars takes no leading "+", so one is removed here. "+512" reads as 512, while "+"
  // alone and "++5" are refused by the checks below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, this catches overflow: 18446744073709551616, one above the largest
  // value, gives no number.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<GpuInfo> gpus_from(std::string_view tool_output) {
  std::vector<GpuInfo> gpus;
  while (!tool_output.empty()) {
    const auto end = tool_output.find('\n');
    std::string_view line = tool_output.substr(0, end);
    // The rest is cut off before any `continue`, so a skipped line still moves the loop on. A last
    // line without a newline leaves nothing behind and ends it.
    tool_output = end == std::string_view::npos ? std::string_view{} : tool_output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The last comma is the one that counts, because a name may hold commas itself: "Card, Pro,
    // 24576" gives the name "Card, Pro".
    const auto comma = line.rfind(',');
    if (comma == std::string_view::npos) continue;
    const auto mib = read_u64(unicode::trim(line.substr(comma + 1)));
    // The bound, 17592186044415 MiB, keeps the multiplication below from wrapping. An ordinary
    // 24576 becomes 25769803776 bytes.
    if (!mib || *mib > UINT64_MAX / 1048576) continue;
    gpus.push_back({.memory_bytes = *mib * 1048576, .name = std::string(unicode::trim(line.substr(0, comma)))});
  }
  return gpus;
}

HardwareInfo probe_hardware() {
  HardwareInfo info;
  // sysconf answers -1 when it cannot tell, and then the default of one processor stays.
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus > 0) info.cpus = static_cast<std::uint64_t>(cpus);
  const auto smi = process::run_tool(
      {.program = "nvidia-smi", .arguments = {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"}});
  // A tool that is missing or fails leaves the list empty. gpus_from copies the names, so nothing
  // refers to the decoded text after this statement.
  if (smi) info.gpus = gpus_from(unicode::decode_utf8_lossy(*smi));
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0) info.memory_bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  return info;
}

asio::awaitable<Result<HardwareInfo, ShellError>> hardware_info(SharedState state) {
  auto probed = co_await state->blocking->run([] { return probe_hardware(); });
  // This error is about running the task, as the probe itself has no way to report one.
  if (!probed) co_return fail(task_error(probed.error().message()));
  co_return std::move(*probed);
}

asio::awaitable<Result<LinkFingerprint, ShellError>> device_link_fingerprint(SharedState state,
                                                                             setup_args::PayloadArgs args) {
  auto qr = parse_link_qr(args.payload);
  if (!qr) co_return fail(std::move(qr.error()));
  auto fingerprint = co_await identity::fingerprint_before_scan(state, *qr);
  if (!fingerprint) co_return fail(std::move(fingerprint.error()));
  // The server comes from the scanned code, not from an answer.
  co_return LinkFingerprint{.fingerprint = std::move(*fingerprint), .server = qr->server};
}

namespace {
constexpr CommandRow setup_rows[] = {
    command<&template_list>("template_list"),
    command<&hardware_info>("hardware_info"),
    command<&device_link_fingerprint>("device_link_fingerprint"),
};
}  // namespace

CommandRows setup_command_rows() noexcept { return setup_rows; }

}  // namespace nimbrel::app::commands
