#pragma once
// The first-run set-up commands: the vault templates, the machine's hardware, and the
// fingerprint a new device shows for a scanned device-link code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/setup_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// A built-in vault template.
struct VaultTemplate {
  std::string description{};
  std::string id{};
  std::string name{};
  bool needs_model = false;
};
constexpr auto json_record(json::tag_t<VaultTemplate>) {
  using V = VaultTemplate;
  return json::record("VaultTemplate",
                      json::required("description", &V::description)
                          .describe("What the template sets up, in a sentence or two"),
                      json::required("id", &V::id).describe("The template's id, as vault_create takes it"),
                      json::required("name", &V::name).describe("The template's name"),
                      json::required("needsModel", &V::needs_model)
                          .describe("Whether a vault made from it relies on a configured language model to be useful"));
}

// A graphics card, as nvidia-smi describes it.
struct GpuInfo {
  std::uint64_t memory_bytes = 0;
  std::string name{};
  friend bool operator==(const GpuInfo&, const GpuInfo&) = default;
};
constexpr auto json_record(json::tag_t<GpuInfo>) {
  return json::record("GpuInfo", json::required("memoryBytes", &GpuInfo::memory_bytes).describe("The card's memory, in bytes"),
                      json::required("name", &GpuInfo::name).describe("The card's name"));
}

// hardware_info: the machine, so that set-up can say which models it can run.
struct HardwareInfo {
  std::string arch = "x86_64";
  std::uint64_t cpus = 1;
  std::vector<GpuInfo> gpus{};
  std::optional<std::uint64_t> memory_bytes{};
  std::string os = "linux";
};
constexpr auto json_record(json::tag_t<HardwareInfo>) {
  using V = HardwareInfo;
  return json::record(
      "HardwareInfo", json::required("arch", &V::arch).describe("The processor architecture, \"x86_64\""),
      json::required("cpus", &V::cpus).describe("The processors online (at least 1)"),
      json::required("gpus", &V::gpus)
          .describe("The graphics cards nvidia-smi reports; empty when it is not installed or reports none"),
      json::optional("memoryBytes", &V::memory_bytes).describe("The memory, in bytes; absent when the system does not tell it"),
      json::required("os", &V::os).describe("The operating system, \"linux\""));
}

// device_link_fingerprint: what a new device shows to compare with the approving one.
struct LinkFingerprint {
  std::string fingerprint{};
  std::string server{};
};
constexpr auto json_record(json::tag_t<LinkFingerprint>) {
  return json::record("LinkFingerprint",
                      json::required("fingerprint", &LinkFingerprint::fingerprint)
                          .describe("The text the other device shows for this device's link keys, to compare"),
                      json::required("server", &LinkFingerprint::server).describe("The URL of the server the link goes through"));
}

asio::awaitable<Result<std::vector<VaultTemplate>, ShellError>> template_list(SharedState state);

asio::awaitable<Result<HardwareInfo, ShellError>> hardware_info(SharedState state);
// The same, blocking; the GPU tool is looked up on PATH and may run up to 10 s.
HardwareInfo probe_hardware();
// The cards of nvidia-smi's "name, MiB" lines: split at the last comma, lines whose figure
// does not read skipped.
std::vector<GpuInfo> gpus_from(std::string_view tool_output);
// An unsigned decimal with one optional "+", at least one digit, no overflow.
std::optional<std::uint64_t> read_u64(std::string_view text);

// The fingerprint the approving device shows for this device's two link keys, once the
// server has said who it is. Creates the device seed when there is none.
asio::awaitable<Result<LinkFingerprint, ShellError>> device_link_fingerprint(SharedState state,
                                                                             setup_args::PayloadArgs args);

CommandRows setup_command_rows() noexcept;

}  // namespace nimbrel::app::commands
