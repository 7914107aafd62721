#pragma once
// The vault a capture reads and writes: its open local copy, or its server's copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/errors/shell_error.h"
#include "app/vaults/vault_lookup.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::capture {

namespace asio = runtime::asio;

struct CaptureTarget {
  SharedState state;
  CommandVault vault;

  bool is_local() const { return std::holds_alternative<LocalCopy>(vault.target); }

  // The file's text (ill-formed UTF-8 as U+FFFD); none when it is missing or hidden by the
  // vault's access rules.
  asio::awaitable<Result<std::optional<std::string>, ShellError>> read_text(std::string path) const;
  // Whether a file stands at the path, from its entry alone.
  asio::awaitable<Result<bool, ShellError>> exists(std::string path) const;
  // The file and its revision, none when missing.
  struct Versioned {
    std::string text;  // ill-formed UTF-8 as U+FFFD
    std::uint64_t rev = 0;
    bool valid_utf8 = true;
  };
  asio::awaitable<Result<std::optional<Versioned>, ShellError>> read_versioned(std::string path) const;
  // Writes the whole file; `parent_rev` none replaces whatever stands there, 0 creates only.
  asio::awaitable<Result<void, ShellError>> write_file(std::string path, std::vector<std::uint8_t> bytes,
                                                       std::optional<std::uint64_t> parent_rev = std::nullopt) const;
};

std::vector<std::uint8_t> to_bytes(std::string_view text);

}  // namespace nimbrel::app::capture
