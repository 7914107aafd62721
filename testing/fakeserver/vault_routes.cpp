// The vault file routes: manifest, files, chunks, chunks/missing, commits, deletes, rename.
#include "testing/fakeserver/vault_routes.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "libs/contracts/vault_path.h"
#include "libs/markdown/moves.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/crypto/blake3.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/merge3.h"

namespace nimbrel::fakeserver {

namespace {

using json = nlohmann::ordered_json;

// Shared by conflict answers, commit answers and entry_json, so a field changed here changes in
// all of them. The ordered JSON type keeps the keys in the order written.
json entry_value(const contracts::Entry& e) {
  return json{{"path", e.path},
              {"size", e.size},
              {"modTime", codec::format_rfc3339(e.mod_time)},
              {"hash", e.hash.as_str()},
              {"rev", e.rev},
              {"isDir", e.is_dir}};
}

json change_value(const contracts::Change& c) {
  // Indexed by the numeric value of the op, so the order must follow the enum's, and a new
  // enumerator needs its own text here.
  static constexpr const char* ops[] = {"put", "delete", "rename"};
  json out{{"rev", c.rev}, {"op", ops[static_cast<int>(c.op)]}, {"path", c.path}};
  // An absent source path or hash leaves its key out, whereas an absent origin is written below as
  // null.
  if (c.from_path) out["fromPath"] = *c.from_path;
  if (c.hash) out["hash"] = c.hash->as_str();
  out["size"] = c.size;
  out["at"] = codec::format_rfc3339(c.at);
  // The journal text is itself JSON. Parsing it nests it as a value; assigning the text directly
  // would send a quoted string.
  auto origin = c.origin.journal_text();
  out["origin"] = json::parse(origin ? *origin : std::string("null"));
  return out;
}

// Takes only a whole decimal number: "12" gives 12, while "", "12x", "-1", " 12" and a number over
// 64 bits give none. The end pointer check is what refuses "12x", since from_chars alone would
// stop after the 12 and succeed.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The normalised path, or none after a 400 invalid_path.
std::optional<std::string> checked_path(std::string_view raw, Response& res) {
  auto path = contracts::normalize_path(raw);
  if (!path || path->empty()) {
    write_error(res, 400, "invalid_path", path ? "empty path" : "invalid path: " + path.error().message());
    return std::nullopt;
  }
  return std::move(*path);
}

// Matches the folder itself and what lies below it. The slash in the prefix keeps a sibling such
// as ".nimbrelx" out of the private area.
bool is_private(std::string_view path) { return path == ".nimbrel" || path.starts_with(".nimbrel/"); }

// Edit rights on a path: the private area is the owner's.
Vault* writable_vault(Model& m, const Caller& caller, const std::string& vault_id, std::string_view path,
                      Response& res) {
  // On null the handlers return at once and write no answer of their own.
  return member_vault(m, caller, vault_id, is_private(path) ? Role::owner : Role::edit, res);
}

// The current entry goes along so that the client sees what it collided with; null says there is
// no file at that path.
void conflict(Response& res, const contracts::Entry* current) {
  write_error(res, 409, "conflict", "the file changed on the server",
              json{{"entry", current ? entry_value(*current) : json(nullptr)}}.dump());
}

// The header "x-parent-rev" into `out` (left empty when absent: no check); false after a 400
// for a header that is no revision.
bool parent_rev(const Request& req, Response& res, std::optional<std::uint64_t>& out) {
  const std::string text = req.header("x-parent-rev");
  if (text.empty()) return true;
  out = parse_u64(text);
  if (!out) write_error(res, 400, "bad_request", "x-parent-rev must be a revision");
  return out.has_value();
}

// A stale parent revision: 0 means "create only"; none is never stale.
bool stale(const Vault& v, const std::string& path, std::optional<std::uint64_t> parent_or_none, Response& res) {
  if (!parent_or_none) return false;
  const std::uint64_t parent = *parent_or_none;
  auto f = v.files.find(path);
  const contracts::Entry* current = f == v.files.end() ? nullptr : &f->second.current.entry;
  // With the file at revision 7, parent 7 passes, while 0 and 5 are refused with its entry. With
  // no file, 0 passes and 5 is refused with a null entry.
  bool ok = parent == 0 ? current == nullptr : (current != nullptr && current->rev == parent);
  if (!ok) conflict(res, current);
  return !ok;
}

// Joins a version's chunks in order. One chunk no longer held makes the whole result none, while a
// version without chunks gives an empty string, which is a valid result.
std::optional<std::string> version_bytes(const Vault& v, const FileVersion& version) {
  std::string out;
  for (const auto& c : version.chunks) {
    auto b = v.chunks.find(c.hash.as_str());
    if (b == v.chunks.end()) return std::nullopt;
    out += b->second;
  }
  return out;
}

// A text page committed on top of an older version the server still holds is merged, not
// refused: the base's bytes and the current version's, or none when the commit is no such case.
std::optional<std::pair<std::string, std::string>> merge_base(const Vault& v, const std::string& path,
                                                              std::optional<std::uint64_t> parent) {
  // Parent 0 asks for a new file, so it is never merged; an existing file then ends in the stale
  // check's 409.
  if (!parent || *parent == 0 || !markdown::is_text_page(path)) return std::nullopt;
  auto f = v.files.find(path);
  // A parent equal to the current revision is an ordinary commit and needs no merge.
  if (f == v.files.end() || f->second.current.entry.rev == *parent) return std::nullopt;
  // A revision that is not among the earlier versions gives none, and the caller falls back to the
  // stale check, which refuses it.
  auto older = std::ranges::find(f->second.earlier, *parent, [](const FileVersion& e) { return e.entry.rev; });
  if (older == f->second.earlier.end()) return std::nullopt;
  auto base = version_bytes(v, *older);
  auto current = version_bytes(v, f->second.current);
  if (!base || !current) return std::nullopt;
  return std::pair{std::move(*base), std::move(*current)};
}

void manifest(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  // A missing parameter becomes "" and so parses to none. The 400 for it waits until membership is
  // settled, so a caller without access gets the membership refusal first.
  auto since = parse_u64(req.query_value("sinceRev").value_or(""));
  s.with_model([&](Model& m) {
    auto* v = member_vault(m, *caller, req.captures[0], Role::view, res);
    if (!v) return;
    if (!since) return write_error(res, 400, "bad_request", "sinceRev must be a revision");
    json changes = json::array();
    // Binary search for the first change after the given revision, which relies on the journal
    // being in ascending revision order. With revisions 3, 5 and 8, since 5 starts at 8 and since
    // 4 starts at 5.
    auto it = std::ranges::upper_bound(v->changes, *since, {}, &contracts::Change::rev);
    std::size_t n = 0;
    for (; it != v->changes.end() && n < m.page_size; ++it, ++n) changes.push_back(change_value(*it));
    // The iterator stopping short of the end marks a cut page: with five changes due and a page
    // size of 2, two are sent and truncated is true. The latest revision is the vault's, not that
    // of the last change sent.
    json out{{"journalId", v->journal_id},
             {"latestRev", v->latest_rev},
             {"changes", std::move(changes)},
             {"truncated", it != v->changes.end()}};
    res.json(200, out.dump());
  });
}

void get_file(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  s.with_model([&](Model& m) {
    auto* v = member_vault(m, *caller, req.captures[0], Role::view, res);
    if (!v) return;
    auto path = checked_path(req.captures[1], res);
    if (!path) return;
    auto f = v->files.find(*path);
    if (f == v->files.end()) return write_error(res, 404, "not_found", "no such file");
    const auto& cur = f->second.current;
    // The answer lists the chunks in content order and carries no file bytes; a client fetches
    // those through the chunk route and joins them in this order.
    json chunks = json::array();
    for (const auto& c : cur.chunks) chunks.push_back(json{{"hash", c.hash.as_str()}, {"size", c.size}});
    res.json(200, json{{"rev", cur.entry.rev}, {"hash", cur.entry.hash.as_str()}, {"size", cur.entry.size},
                       {"chunks", std::move(chunks)}}
                      .dump());
  });
}

void get_chunk(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  s.with_model([&](Model& m) {
    auto* v = member_vault(m, *caller, req.captures[0], Role::view, res);
    if (!v) return;
    // The hash is looked up as it came, so a malformed one is simply not found and gets 404 rather
    // than 400.
    auto c = v->chunks.find(req.captures[1]);
    if (c == v->chunks.end()) return write_error(res, 404, "not_found", "no such chunk");
    res.status = 200;
    res.content_type = "application/octet-stream";
    res.body = c->second;
  });
}

void put_chunk(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  auto hash = contracts::ContentHash::from_hex(req.captures[1]);
  {
    // Only whether the vault was granted is kept. The pointer is not used after the lock is
    // released, and the store step below looks the vault up again.
    bool member = s.with_model([&](Model& m) { return member_vault(m, *caller, req.captures[0], Role::edit, res); });
    if (!member) return;
  }
  if (!hash) return write_error(res, 400, "bad_request", "not a chunk hash");
  if (req.body.size() > MAX_CHUNK_BYTES) return write_error(res, 400, "bad_request", "chunk over 4 MiB");
  // Hash outside the lock: chunk PUTs run side by side.
  if (contracts::hash_bytes(req.body) != *hash)
    return write_error(res, 400, "bad_request", "chunk bytes do not match the hash");
  // Storing a chunk makes no revision and publishes no event; put_file later ties chunks to a
  // path. Sending the same chunk twice rewrites the same bytes.
  s.with_model([&](Model& m) { m.vault(req.captures[0]).chunks[hash->as_str()] = req.body; });
  res.status = 204;
}

void missing(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  // With exceptions off, broken JSON yields a discarded value, which is not an object and so falls
  // into the 400 below.
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array() ||
      body["hashes"].size() > MAX_MISSING_HASHES)
    return write_error(res, 400, "bad_request", "expected {\"hashes\": [...]} of at most 4096");
  s.with_model([&](Model& m) {
    auto* v = member_vault(m, *caller, req.captures[0], Role::view, res);
    if (!v) return;
    json out = json::array();
    for (const auto& h : body["hashes"]) {
      // One malformed hash refuses the whole request, and no partial list is sent.
      if (!h.is_string() || !contracts::ContentHash::from_hex(h.get<std::string>()))
        return write_error(res, 400, "bad_request", "not a chunk hash");
      // A hash named twice is reported twice; an empty request gives an empty list.
      if (!v->chunks.contains(h.get<std::string>())) out.push_back(h);
    }
    res.json(200, json{{"missing", std::move(out)}}.dump());
  });
}

// Commits a file from chunks uploaded beforehand. The request's form is checked before taking the
// lock; rights, parent revision, chunks and hash are then checked and the commit made under a
// single lock, so no other commit can slip in between check and write.
void put_file(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  auto path = checked_path(req.captures[1], res);
  if (!path) return;
  std::optional<std::uint64_t> parent;
  if (!parent_rev(req, res, parent)) return;
  auto hash = contracts::ContentHash::from_hex(req.header("x-hash"));
  if (!hash) return write_error(res, 400, "bad_request", "x-hash must be a content hash");
  auto body = json::parse(req.body, nullptr, false);
  std::vector<contracts::ChunkRef> chunks;
  if (!body.is_object() || !body.contains("chunks") || !body["chunks"].is_array())
    return write_error(res, 400, "bad_request", "expected {\"chunks\": [...]}");
  for (const auto& c : body["chunks"]) {
    if (!c.is_object() || !c.contains("hash") || !c["hash"].is_string() || !c.contains("size") ||
        !c["size"].is_number_unsigned())
      return write_error(res, 400, "bad_request", "bad chunk reference");
    auto h = contracts::ContentHash::from_hex(c["hash"].get<std::string>());
    if (!h) return write_error(res, 400, "bad_request", "not a chunk hash");
    chunks.push_back(contracts::ChunkRef{*h, c["size"].get<std::uint64_t>()});
  }
  bool committed = s.with_model([&](Model& m) {
    auto* v = writable_vault(m, *caller, req.captures[0], *path, res);
    if (!v) return false;
    // The merge case must be tried first, because stale would write a 409 for the very same parent
    // revision.
    const auto merge_from = merge_base(*v, *path, parent);
    if (!merge_from && stale(*v, *path, parent, res)) return false;
    // Collects all absent chunks before answering, each hash once, so the client can upload them
    // in one round and repeat the commit.
    std::vector<std::string> absent;
    for (const auto& c : chunks)
      if (!v->chunks.contains(c.hash.as_str()) && std::ranges::find(absent, c.hash.as_str()) == absent.end())
        absent.push_back(c.hash.as_str());
    if (!absent.empty()) {
      write_error(res, 422, "missing_chunks", "chunks missing", json{{"missing", absent}}.dump());
      return false;
    }
    crypto::Blake3Hasher whole;
    std::string incoming;
    for (const auto& c : chunks) {
      // The chunk is known to be present after the check above, so this lookup never inserts an
      // empty one.
      const auto& bytes = v->chunks[c.hash.as_str()];
      if (bytes.size() != c.size) {
        write_error(res, 400, "bad_request", "chunk size does not match");
        return false;
      }
      whole.update(crypto::as_bytes(bytes));
      if (merge_from) incoming += bytes;
    }
    // The hash covers the joined content, so chunks given in the wrong order are refused even when
    // each one is present and of the right size.
    if (contracts::content_hash_of(whole.finalize()) != *hash) {
      write_error(res, 400, "bad_request", "x-hash does not match the chunks");
      return false;
    }
    if (merge_from) {
      const auto& current = v->files.at(*path).current;
      auto merged = merge_lines_union(merge_from->first, merge_from->second, incoming);
      // A merge that changes nothing is no new version.
      const auto rev_before = v->latest_rev;
      // The merged text can differ from what the client sent, so the returned entry's hash need
      // not equal x-hash. The merged flag tells the client so.
      auto entry = contracts::hash_bytes(merged) == current.entry.hash
                       ? current.entry
                       : m.put_bytes(v->id, *path, merged, origin_of(*caller));
      // Without a new revision the last journal entry is an older change, and publishing it would
      // announce that change a second time.
      if (v->latest_rev != rev_before) s.events().publish_change(v->id, v->changes.back());
      res.json(200, json{{"entry", entry_value(entry)}, {"merged", true}}.dump());
      return true;
    }
    auto entry = m.commit(*v, *path, *hash, std::move(chunks), origin_of(*caller));
    // Published while the lock is held, so events are handed over in the order of their revisions.
    s.events().publish_change(v->id, v->changes.back());
    res.json(200, json{{"entry", entry_value(entry)}, {"merged", false}}.dump());
    return true;
  });
  // Runs after the lock is released, and also counts a merge that left the file unchanged.
  if (committed) s.note_commit();
}

void delete_file(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  auto path = checked_path(req.captures[1], res);
  if (!path) return;
  std::optional<std::uint64_t> parent;
  if (!parent_rev(req, res, parent)) return;
  s.with_model([&](Model& m) {
    auto* v = writable_vault(m, *caller, req.captures[0], *path, res);
    if (!v) return;
    // Comes before the stale check, so deleting an absent file gives 404 whatever parent was sent.
    if (!v->files.contains(*path)) return write_error(res, 404, "not_found", "no such file");
    if (stale(*v, *path, parent, res)) return;
    auto entry = m.remove(*v, *path, origin_of(*caller));
    s.events().publish_change(v->id, v->changes.back());
    res.json(200, json{{"entry", entry_value(entry)}}.dump());
  });
}

void rename(FakeServer& s, const Request& req, Response& res) {
  auto caller = s.authorize(req, res);
  if (!caller) return;
  auto body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("from") || !body["from"].is_string() || !body.contains("to") ||
      !body["to"].is_string() || (body.contains("parentRev") && !body["parentRev"].is_number_unsigned()))
    return write_error(res, 400, "bad_request", "expected {\"from\", \"parentRev\"?, \"to\"}");
  auto from = checked_path(body["from"].get<std::string>(), res);
  if (!from) return;
  auto to = checked_path(body["to"].get<std::string>(), res);
  if (!to) return;
  std::optional<std::uint64_t> parent;
  if (body.contains("parentRev")) parent = body["parentRev"].get<std::uint64_t>();
  s.with_model([&](Model& m) {
    auto* v = writable_vault(m, *caller, req.captures[0], *from, res);
    // Both ends need rights: checking only the source would let a caller with mere edit rights
    // move a file into the owner's private area.
    if (!v || !writable_vault(m, *caller, req.captures[0], *to, res)) return;
    if (!v->files.contains(*from)) return write_error(res, 404, "not_found", "no such file");
    if (stale(*v, *from, parent, res)) return;
    // The parent revision concerns the source only; the target must be free. Renaming a file to
    // its own path therefore ends in 409, with the file's own entry.
    if (auto t = v->files.find(*to); t != v->files.end()) return conflict(res, &t->second.current.entry);
    auto entry = m.rename(*v, *from, *to, origin_of(*caller));
    s.events().publish_change(v->id, v->changes.back());
    res.json(200, json{{"entry", entry_value(entry)}}.dump());
  });
}

}  // namespace

contracts::ChangeOrigin origin_of(const Caller& caller) {
  // A device id that does not parse as a ULID is stamped as the default ULID instead of failing
  // the request.
  auto id = codec::Ulid::parse(caller.device_id);
  return contracts::ChangeOrigin::device(id ? *id : codec::Ulid());
}

std::string entry_json(const contracts::Entry& entry) { return entry_value(entry).dump(); }
std::string change_json(const contracts::Change& change) { return change_value(change).dump(); }

void install_vault_file_routes(FakeServer& s) {
  // Adapts a plain handler function to the route signature. The server is held by reference, so it
  // must outlive the routes.
  auto bind = [&s](void (*f)(FakeServer&, const Request&, Response&)) {
    return [&s, f](const Request& req, Response& res) { f(s, req, res); };
  };
  s.on("GET", std::string(MANIFEST_ROUTE), bind(manifest));
  s.on("GET", std::string(FILE_ROUTE), bind(get_file));
  s.on("PUT", std::string(FILE_ROUTE), bind(put_file));
  s.on("DELETE", std::string(FILE_ROUTE), bind(delete_file));
  s.on("GET", std::string(CHUNK_ROUTE), bind(get_chunk));
  s.on("PUT", std::string(CHUNK_ROUTE), bind(put_chunk));
  s.on("POST", std::string(MISSING_ROUTE), bind(missing));
  s.on("POST", std::string(RENAME_ROUTE), bind(rename));
}

}  // namespace nimbrel::fakeserver
