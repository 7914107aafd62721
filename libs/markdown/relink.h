#pragma once
// Keeping links working when files of a vault copy move: plan the page rewrites by
// reading pages through the vault store, let the caller rename, then write the pages
// back with their parent revisions, re-reading and rewriting a page that changed
// in the meantime.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change_origin.h"
#include "libs/contracts/store_error.h"
#include "libs/markdown/moves.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/codec/ulid.h"

namespace nimbrel::markdown {

using contracts::ChangeOrigin;
using contracts::StoreError;
using vaultstore::StoreTask;
using vaultstore::VaultStore;

// Who may read and who may write which page, per vault.
struct RelinkPolicy {
  std::function<bool(const codec::Ulid& vault, std::string_view path)> may_read;
  std::function<bool(const codec::Ulid& vault, std::string_view path)> may_write;
};

// The display name of a vault, when it has one; an empty function stands for no source.
using NameSource = std::function<std::optional<std::string>(const codec::Ulid& vault)>;
// The origin to record for a write in a vault.
using OriginSource = std::function<ChangeOrigin(const codec::Ulid& vault)>;

struct PagePlace {
  codec::Ulid vault;
  std::string path;
  friend bool operator==(const PagePlace&, const PagePlace&) = default;
};

struct PageRewrite {
  codec::Ulid vault;
  std::string path;        // before the move
  std::string write_path;  // where the page lives after the move
  std::string text;        // the rewritten text
  std::uint64_t revision = 0;  // when the page was read
};

struct VaultFiles {
  codec::Ulid vault;
  std::vector<std::string> files;
};

struct RelinkPlan {
  codec::Ulid vault;  // whose files move
  std::optional<std::string> vault_name;
  std::vector<std::string> files;  // the moved vault's files before the move
  std::vector<VaultFiles> others;  // the other vaults scanned: their own pages are theirs
  std::vector<Move> moves;
  std::vector<PageRewrite> rewrites;  // in scan order
  std::vector<PagePlace> blocked;     // would change but may not be written
  std::size_t unreadable = 0;         // would change but may not be read (counted on request)
};

struct RelinkFailure {
  codec::Ulid vault;
  std::string path;   // the write path
  std::string error;  // the store error's text
  friend bool operator==(const RelinkFailure&, const RelinkFailure&) = default;
};

struct RelinkReport {
  std::vector<PagePlace> rewritten;
  std::vector<RelinkFailure> failed;
};

struct Utf8Page {
  std::string text;
  std::uint64_t revision = 0;
};

// How far a long relink has gone: pages read while planning ("reading", of the pages to
// read) or written after the rename ("writing", of the pages to write).
struct RelinkProgress {
  std::string_view step;
  std::size_t done = 0;
  std::size_t of = 0;
};
using ProgressSink = std::function<void(const RelinkProgress&)>;

// The paths of every file (not folder) of the vault, in the store's order.
StoreTask<std::vector<std::string>> list_vault_files(VaultStore& store, codec::Ulid vault);

// The page's text and revision; none when its bytes are not UTF-8.
StoreTask<std::optional<Utf8Page>> read_utf8_page(VaultStore& store, codec::Ulid vault, std::string path);

// A write body of the text's bytes.
vaultstore::BoxedByteStream text_body(std::string_view text);

// Which pages change when `from` is renamed to `to`, with their new texts. Other vaults
// are scanned only when the moved vault has a non-empty name (their links name it).
// A page the policy does not let the caller read is skipped, or, with
// `scan_unreadable`, read only to count it. Pages that vanish or are not UTF-8 are
// skipped; any other store error ends the planning.
// `progress`, when set, hears each twentieth of the pages read, and the last.
StoreTask<RelinkPlan> relink_pages(VaultStore& store, const RelinkPolicy& policy, codec::Ulid vault, std::string from,
                                   std::string to, const NameSource& names, std::vector<codec::Ulid> other_vaults,
                                   bool scan_unreadable, const ProgressSink& progress = {});

// Writes the planned pages after the rename, one at a time. A page someone else changed
// meanwhile is read and rewritten again (at most three writes per page); failures are
// collected and never stop the run.
runtime::asio::awaitable<RelinkReport> apply_relink(VaultStore& store, const RelinkPlan& plan,
                                                    const OriginSource& origins, const ProgressSink& progress = {});

}  // namespace nimbrel::markdown
