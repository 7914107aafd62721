/*
 * Keeps the fake server's state in plain maps and journals what happens to a vault's files.
 * put_bytes, remove_file and rename_file find the vault and check what must hold, then pass to
 * commit, remove and rename, which raise latest_rev, update the live files and append one change
 * with that rev. A token leads to its caller through two lookups, token to device and device to
 * user. File content lives only in the vault's chunks, keyed by hash, so file_bytes can rebuild a
 * file just as long as its chunks are held.
 */
#include "testing/fakeserver/model.h"

#include <chrono>

#include "platform/codec/ulid.h"
#include "platform/crypto/random.h"

namespace nimbrel::fakeserver {

namespace {

std::string new_id() { return codec::Ulid::generate().to_string(); }

// Rounds down, so a result never lies ahead of the clock. Each mutation calls this once and gives
// the same value to its entry and its change.
codec::UtcTime now() {
  // Whole milliseconds: what a server writes and every reader takes.
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// Takes the rev from latest_rev, so the caller must raise the counter first; otherwise two changes
// would share a rev.
void append_change(Vault& v, contracts::ChangeOp op, std::string path, std::optional<std::string> from,
                   std::optional<contracts::ContentHash> hash, std::uint64_t size, codec::UtcTime at,
                   contracts::ChangeOrigin origin) {
  contracts::Change change{v.latest_rev, op, std::move(path), std::move(from), std::move(hash), size, at,
                           std::move(origin)};
  v.changes.push_back(std::move(change));
}

}  // namespace

std::string Model::add_user(std::string name) {
  auto id = new_id();
  users[id] = User{id, std::move(name)};
  return id;
}

std::string Model::add_device(const std::string& user_id, std::string name) {
  auto id = new_id();
  devices[id] = Device{id, user_id, std::move(name)};
  return id;
}

// The 24 random bytes become 48 hex digits, so a token is 52 characters with its prefix. A device
// can hold several tokens at once, because the map is keyed by token.
std::string Model::issue_token(const std::string& device_id) {
  std::array<std::uint8_t, 24> raw{};
  crypto::random_bytes(raw);
  static const char* digits = "0123456789abcdef";
  std::string token = "tok_";
  for (auto b : raw) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  tokens[token] = device_id;
  return token;
}

void Model::revoke_token(const std::string& token) { tokens.erase(token); }

// Needs a full scan, as tokens are not indexed by device. The device itself stays and can be
// issued new ones.
void Model::revoke_device_tokens(const std::string& device_id) {
  std::erase_if(tokens, [&](const auto& t) { return t.second == device_id; });
}

// None for an unknown or revoked token, and also when the token names a device that was never
// added, which issue_token does not check.
std::optional<Caller> Model::caller_of(const std::string& token) const {
  auto t = tokens.find(token);
  if (t == tokens.end()) return std::nullopt;
  auto d = devices.find(t->second);
  if (d == devices.end()) return std::nullopt;
  return Caller{d->second.user_id, d->second.id, token};
}

// latest_rev starts at 0, so the vault's first change gets rev 1.
std::string Model::add_vault(std::string name, const std::string& owner_user_id) {
  auto id = new_id();
  Vault v;
  v.id = id;
  v.name = std::move(name);
  v.members[owner_user_id] = Role::owner;
  v.journal_id = new_id();
  vaults[id] = std::move(v);
  return id;
}

void Model::set_member(const std::string& vault_id, const std::string& user_id, Role role) {
  vault(vault_id).members[user_id] = role;
}

void Model::remove_member(const std::string& vault_id, const std::string& user_id) {
  vault(vault_id).members.erase(user_id);
}

// An unknown vault and a user who is not a member give the same empty result, whereas set_member
// and remove_member throw for an unknown vault.
std::optional<Role> Model::role_of(const std::string& vault_id, const std::string& user_id) const {
  auto v = vaults.find(vault_id);
  if (v == vaults.end()) return std::nullopt;
  auto m = v->second.members.find(user_id);
  if (m == v->second.members.end()) return std::nullopt;
  return m->second;
}

// at() throws std::out_of_range for an unknown id, where operator[] would quietly create an empty
// vault.
Vault& Model::vault(const std::string& vault_id) { return vaults.at(vault_id); }

contracts::Entry Model::put_bytes(const std::string& vault_id, const std::string& path, std::string_view bytes,
                                  contracts::ChangeOrigin origin) {
  auto& v = vault(vault_id);
  auto cut = contracts::chunk_bytes(bytes);
  std::uint64_t at = 0;
  for (const auto& c : cut.chunks) {
    // Chunks are cut end to end, so a running offset finds each one: sizes 100 and 40 are copied
    // from offsets 0 and 100. Equal chunks share one map entry. The bytes go in before commit,
    // which expects the vault to hold them.
    v.chunks[c.hash.as_str()] = std::string(bytes.substr(at, c.size));
    at += c.size;
  }
  return commit(v, path, cut.hash, std::move(cut.chunks), std::move(origin));
}

bool Model::remove_file(const std::string& vault_id, const std::string& path, contracts::ChangeOrigin origin) {
  auto& v = vault(vault_id);
  if (!v.files.contains(path)) return false;
  remove(v, path, std::move(origin));
  return true;
}

std::optional<contracts::Entry> Model::rename_file(const std::string& vault_id, const std::string& from,
                                                   const std::string& to, contracts::ChangeOrigin origin) {
  auto& v = vault(vault_id);
  // rename relies on both checks: it needs a node to extract, and its insert would not replace a
  // file already at the target. Renaming a file to its own path also gives none.
  if (!v.files.contains(from) || v.files.contains(to)) return std::nullopt;
  return rename(v, from, to, std::move(origin));
}

contracts::Entry Model::commit(Vault& v, const std::string& path, const contracts::ContentHash& hash,
                               std::vector<contracts::ChunkRef> chunks, contracts::ChangeOrigin origin) {
  std::uint64_t size = 0;
  for (const auto& c : chunks) size += c.size;
  auto at = now();
  ++v.latest_rev;
  contracts::Entry entry{path, size, at, hash, v.latest_rev, false};
  auto found = v.files.find(path);
  if (found != v.files.end()) {
    // The replaced version moves to the end before current is overwritten, which keeps earlier
    // oldest first: after three puts it holds the first two.
    found->second.earlier.push_back(std::move(found->second.current));
    found->second.current = FileVersion{entry, std::move(chunks)};
  } else {
    VaultFile file;
    file.current = FileVersion{entry, std::move(chunks)};
    v.files[path] = std::move(file);
  }
  append_change(v, contracts::ChangeOp::put, path, std::nullopt, hash, size, at, std::move(origin));
  return entry;
}

// The path must be live, since an empty node handle has no mapped value to read. The versions join
// those left by any former deletion of the same path, oldest first.
contracts::Entry Model::remove(Vault& v, const std::string& path, contracts::ChangeOrigin origin) {
  auto node = v.files.extract(path);
  auto at = now();
  ++v.latest_rev;
  auto& versions = v.removed[path];
  for (auto& e : node.mapped().earlier) versions.push_back(std::move(e));
  // Copied before the move: the archived version keeps its own rev and time, while the returned
  // entry carries those of the removal.
  contracts::Entry entry = node.mapped().current.entry;
  versions.push_back(std::move(node.mapped().current));
  entry.rev = v.latest_rev;
  entry.mod_time = at;
  append_change(v, contracts::ChangeOp::remove, path, std::nullopt, std::nullopt, 0, at, std::move(origin));
  return entry;
}

contracts::Entry Model::rename(Vault& v, const std::string& from, const std::string& to,
                               contracts::ChangeOrigin origin) {
  auto node = v.files.extract(from);
  auto at = now();
  ++v.latest_rev;
  // Changing the key of the extracted node moves the file with its earlier versions and copies
  // none of them; their entries keep the old path.
  node.key() = to;
  auto& entry = node.mapped().current.entry;
  entry.path = to;
  entry.rev = v.latest_rev;
  entry.mod_time = at;
  // The copy is needed because inserting the node invalidates references taken while the handle
  // owned it.
  auto result = entry;
  v.files.insert(std::move(node));
  append_change(v, contracts::ChangeOp::rename, to, from, result.hash, result.size, at, std::move(origin));
  return result;
}

// Live files are renumbered in path order, so three files get revs 1, 2 and 3 and latest_rev ends
// at 3. Their times are kept, and so are the old revs of earlier and removed versions.
void Model::new_journal(const std::string& vault_id) {
  auto& v = vault(vault_id);
  v.journal_id = new_id();
  v.changes.clear();
  v.latest_rev = 0;
  for (auto& [path, file] : v.files) {
    ++v.latest_rev;
    file.current.entry.rev = v.latest_rev;
    const auto& e = file.current.entry;
    append_change(v, contracts::ChangeOp::put, path, std::nullopt, e.hash, e.size, e.mod_time,
                  contracts::ChangeOrigin::replica());
  }
}

void Model::forget_chunks(const std::string& vault_id, const std::vector<std::string>& hashes) {
  auto& v = vault(vault_id);
  if (hashes.empty()) {
    v.chunks.clear();
    return;
  }
  for (const auto& h : hashes) v.chunks.erase(h);
}

std::optional<std::string> Model::file_bytes(const std::string& vault_id, const std::string& path) const {
  const auto& v = vaults.at(vault_id);
  auto f = v.files.find(path);
  if (f == v.files.end()) return std::nullopt;
  std::string out;
  for (const auto& c : f->second.current.chunks) {
    auto b = v.chunks.find(c.hash.as_str());
    // A missing chunk gives no result rather than a shortened file. A file with no chunks gives an
    // empty string.
    if (b == v.chunks.end()) return std::nullopt;
    out += b->second;
  }
  return out;
}

}  // namespace nimbrel::fakeserver
