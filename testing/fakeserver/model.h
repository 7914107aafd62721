#pragma once
// The fake server's world, in memory: users, devices and their tokens, vaults with their
// members, and per vault a journal, files (with earlier versions) and chunks. Not locked
// here: FakeServer::with_model holds its lock around every use.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/chunker.h"
#include "libs/contracts/entry.h"

namespace nimbrel::fakeserver {

enum class Role { view, edit, owner };

struct User {
  std::string id;  // ULID text
  std::string name;
};

struct Device {
  std::string id;  // ULID text
  std::string user_id;
  std::string name;
};

// Who sent a request, from its Bearer token.
struct Caller {
  std::string user_id;
  std::string device_id;
  std::string token;
};

struct FileVersion {
  contracts::Entry entry;
  std::vector<contracts::ChunkRef> chunks;
};

struct VaultFile {
  FileVersion current;
  std::vector<FileVersion> earlier;  // oldest first
};

struct Vault {
  std::string id;  // ULID text
  std::string name;
  std::map<std::string, Role> members;  // user id → role
  std::string journal_id;
  std::uint64_t latest_rev = 0;
  std::vector<contracts::Change> changes;  // rev ascending
  std::map<std::string, VaultFile> files;  // the live files
  std::map<std::string, std::vector<FileVersion>> removed;  // versions of deleted paths
  std::map<std::string, std::string> chunks;  // hash text → bytes
};

class Model {
 public:
  std::map<std::string, User> users;
  std::map<std::string, Device> devices;
  std::map<std::string, std::string> tokens;  // token → device id
  std::map<std::string, Vault> vaults;
  std::size_t page_size = 500;  // changes per manifest page

  std::string add_user(std::string name);
  std::string add_device(const std::string& user_id, std::string name);
  // A new random token for the device.
  std::string issue_token(const std::string& device_id);
  void revoke_token(const std::string& token);
  void revoke_device_tokens(const std::string& device_id);
  std::optional<Caller> caller_of(const std::string& token) const;

  // A vault with `owner` as its owner and a fresh journal.
  std::string add_vault(std::string name, const std::string& owner_user_id);
  void set_member(const std::string& vault_id, const std::string& user_id, Role role);
  void remove_member(const std::string& vault_id, const std::string& user_id);
  std::optional<Role> role_of(const std::string& vault_id, const std::string& user_id) const;
  Vault& vault(const std::string& vault_id);  // must exist

  // Changes made on the server's side with any origin (another device, a job, a peer…).
  // The content is cut into chunks, which the vault then holds. The path must be normalised.
  contracts::Entry put_bytes(const std::string& vault_id, const std::string& path, std::string_view bytes,
                             contracts::ChangeOrigin origin);
  // False when there is no such file.
  bool remove_file(const std::string& vault_id, const std::string& path, contracts::ChangeOrigin origin);
  std::optional<contracts::Entry> rename_file(const std::string& vault_id, const std::string& from,
                                              const std::string& to, contracts::ChangeOrigin origin);

  // Commits a file whose chunks the vault holds; the caller has checked them.
  contracts::Entry commit(Vault& vault, const std::string& path, const contracts::ContentHash& hash,
                          std::vector<contracts::ChunkRef> chunks, contracts::ChangeOrigin origin);
  contracts::Entry remove(Vault& vault, const std::string& path, contracts::ChangeOrigin origin);
  contracts::Entry rename(Vault& vault, const std::string& from, const std::string& to,
                          contracts::ChangeOrigin origin);

  // A new journal id; the journal starts again at rev 1 with one put per live file.
  void new_journal(const std::string& vault_id);
  // Forgets the named chunks, or all of them when the list is empty.
  void forget_chunks(const std::string& vault_id, const std::vector<std::string>& hashes = {});
  // The bytes of a live file, from its chunks; none when absent or a chunk is gone.
  std::optional<std::string> file_bytes(const std::string& vault_id, const std::string& path) const;
};

}  // namespace nimbrel::fakeserver
