#pragma once
// PageCommit: the downloads of one pull page that wait to be committed together. The pull
// applies a page's changes one at a time and in order. A small file fetched ahead comes
// staged and synced (FetchAhead); rather than a store write of its own (the operation
// lock, a pool task, a folder sync and a journal transaction each) it waits here, in order,
// until the next step that changes the copy in another way, or the page's end, commits all
// that wait in one (StoreRegistry::commit_staged), then their synced-base records in one
// transaction. So the store's journal keeps the page's order, and nothing is recorded
// before its bytes are on disk. A waiting file whose commit fails (changed here meanwhile,
// say) is handed back by its change, which the pull applies again as it always would.
#include <cstddef>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "libs/vaultstore/staged_put.h"

namespace nimbrel::syncclient {

class PageCommit {
 public:
  explicit PageCommit(std::shared_ptr<FetchAhead> ahead) : ahead(std::move(ahead)) {}

  const std::shared_ptr<FetchAhead> ahead;
  // The index in the page of the change being applied.
  std::size_t change = 0;

  // A staged download that waits, and what its records name.
  struct Waiting {
    vaultstore::StagedPut put;
    Remote remote;
    std::size_t change = 0;
  };
  std::vector<Waiting> waiting;
  // Changes whose file failed to commit, with the store's reason, in page order; the pull
  // applies each again. Its counts of the download are taken back already.
  std::vector<std::pair<std::size_t, contracts::StoreError>> failed;
  // For a long page into a copy with few files: the store's entries of the page's paths as
  // one listing read them before the page (none: no file there); else the entries the
  // fetches ahead looked at to pass over files here already. Each is used once, by the
  // first look at its path; a later look asks the store. A file that changed here meanwhile
  // is refused at its commit (parent revision) and its change applied again.
  std::map<std::string, std::optional<LocalEntry>> listed;
};

// The store's entry of `path`: from the page's listing when it holds the path, else as
// store_entry reads it.
SyncTask<std::optional<LocalEntry>> page_store_entry(SyncClient& client, const std::string& path);

// Fills the page's listing when the page is long and the copy has few synced files, so that
// one read of the store's list costs less than a look-up per path.
SyncTask<void> list_page_paths(SyncClient& client, PageCommit& page, const std::vector<contracts::Change>& changes);

// Commits what waits in the client's page commit, if any (see above).
SyncTask<void> commit_waiting(SyncClient& client, CycleReport& report);

// download_over within a page: the staged file of `path` waits; another is downloaded as
// always, once what waits is committed.
SyncTask<bool> download_in_page(SyncClient& client, PageCommit& page, std::string path, vaultstore::WriteIntent intent,
                                RecordBatch& batch, CycleReport& report, std::optional<ExpectedVersion> expected);

}  // namespace nimbrel::syncclient
