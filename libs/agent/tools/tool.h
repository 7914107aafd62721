#pragma once
// The tool interface, the context every tool of one run shares, the run's fixed tool list,
// and the vault operations the tools read, write and list through.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/confirm.h"
#include "libs/agent/messages.h"
#include "libs/agent/page_map.h"
#include "libs/agent/run_request.h"
#include "libs/agent/scope.h"
#include "libs/agent/services.h"
#include "libs/agent/tool_error.h"
#include "libs/agent/vault_text.h"
#include "libs/contracts/change_origin.h"
#include "libs/contracts/entry.h"
#include "libs/contracts/store_error.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/base/result.h"
#include "platform/http/address_policy.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::agent {

using ToolOutcome = Result<std::string, ToolError>;

using ToolTask = runtime::asio::awaitable<ToolOutcome>;

struct ToolContext {
  RunScope scope;
  std::vector<codec::Ulid> vaults;  // the distinct vaults of the read list
  std::string actor;                // the job's name, or the user's identity
  contracts::ChangeOrigin origin = contracts::ChangeOrigin::local();
  std::shared_ptr<vaultstore::VaultStore> store;
  std::shared_ptr<SearchService> search;
  std::shared_ptr<Confirmer> confirmer;  // none: a job, or a client that cannot ask
  // Every page a reading tool returned, in order; only grows.
  runtime::Guarded<std::vector<PagePlace>> read_pages;
  // The revision of each page as the conversation last saw it whole or in part (its earlier
  // turns' pages first): a whole-page write of such a page must not replace what someone else
  // changed since.
  runtime::Guarded<std::vector<SeenRevision>> seen_revisions;
  std::shared_ptr<VaultNames> vault_names;
  std::vector<Upload> uploads;
  std::optional<http::Client> fetch_client;
  // Where web_fetch may connect; the public internet unless a test widens it.
  std::shared_ptr<const http::AddressPolicy> fetch_policy = http::AddressPolicy::public_internet();
  bool is_job = false;
};

using SharedToolContext = std::shared_ptr<ToolContext>;

class Tool {
 public:
  explicit Tool(SharedToolContext context) : context_(std::move(context)) {}
  virtual ~Tool() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view description() const = 0;
  virtual nlohmann::json schema() const = 0;
  // `run` is the run's scope description, read only (its web permission).
  virtual ToolTask run(nlohmann::json arguments, const ScopeSpec& run) const = 0;

 protected:
  ToolContext& context() const { return *context_; }
  SharedToolContext context_;
};

using SharedTool = std::shared_ptr<const Tool>;

// The step that tells the person how a call of the tool `name` ended.
ChatStep tool_result_step(std::string name, const ToolOutcome& outcome);

// The thirteen tools, delete_page unless the run is a job, web_fetch when the web is
// allowed and the context has a client.
std::vector<SharedTool> agent_tools(const SharedToolContext& context, bool allow_web);
std::vector<ToolSpec> tool_specs(const std::vector<SharedTool>& tools);

// A write whose parent revision is no longer the file's.
inline ToolError changed_meanwhile() { return failed("the file changed while the run was working; read it again"); }

// "not found" -> NotFound "no such file"; conflict -> changed_meanwhile(); invalid path -> InvalidArgument "path: {}"; hashes -> Failed
// "hash mismatch"; io -> Failed "storage failed".
ToolError tool_error_from_store(const contracts::StoreError& error);

// The whole file's bytes as stored and the entry they were read at; a file above
// max_read_size is refused before it is read.
runtime::asio::awaitable<Result<FileBytes, ToolError>> read_page_bytes(ToolContext& context, codec::Ulid vault,
                                                                       std::string path);
// The same for a file whose entry the caller has just read (its size decides the refusal).
runtime::asio::awaitable<Result<FileBytes, ToolError>> read_page_bytes(ToolContext& context, codec::Ulid vault,
                                                                       std::string path, const contracts::Entry& entry);
// The whole file as text (invalid UTF-8 shown as U+FFFD), refused as read_page_bytes refuses.
ToolTask read_page_text(ToolContext& context, codec::Ulid vault, std::string path);

// The whole file written with `parent_rev` (0: create only), or, when none is given, with
// the revision the file has now; always with the run's origin, and refused as a change made
// meanwhile when the disk no longer holds what the index recorded (an edit not yet indexed).
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> write_vault_file(
    ToolContext& context, codec::Ulid vault, std::string path, std::string_view bytes,
    std::optional<std::uint64_t> parent_rev = std::nullopt);

// Adds one line at the end of the page, made from `new_page` when there is none: in the
// line ending the page already uses, its other bytes as they are, written with the revision
// read so that a change made in between fails instead of being lost.
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> append_page_line(ToolContext& context, codec::Ulid vault,
                                                                               std::string path, std::string_view line,
                                                                               std::string_view new_page);

// The readable files under `folder` and the folders on the way to them, sorted by path.
runtime::asio::awaitable<Result<std::vector<contracts::Entry>, ToolError>> list_readable(
    ToolContext& context, codec::Ulid vault, std::string folder, bool recursive);

// The run may write and read the file, and it exists and is no folder: its entry.
runtime::asio::awaitable<Result<contracts::Entry, ToolError>> check_file_entry(ToolContext& context,
                                                                               codec::Ulid vault,
                                                                               std::string path);

// A ".md" path with a component exactly "Wiki".
bool is_wiki_page(std::string_view path);

// Records a page a reading tool returned, read at `rev`.
void note_read_page(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t rev);
// The page is known to the run as it is at `rev` (its own whole-page write), without
// counting as read for the answer's citations.
void note_seen_revision(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t rev);
// The revision the run last saw the page at; none for a page it has not read.
std::optional<std::uint64_t> seen_revision(ToolContext& context, const codec::Ulid& vault, std::string_view path);
// After the run's own write from `before` to `after`: a page seen at `before` is known at
// `after`; one seen earlier stays as it was, since the write kept a change the run never read.
void note_own_write(ToolContext& context, const codec::Ulid& vault, std::string_view path, std::uint64_t before,
                    std::uint64_t after);

}  // namespace nimbrel::agent
