// The sync state's path lists: deletes held back, kept paths, conflicts, skipped paths, and
// the summary of what is held.
#include "libs/syncclient/state/state_db.h"

#include "platform/log/log.h"

namespace nimbrel::syncclient {

// Held deletes and kept paths ---------------------------------------------------------------

SyncTask<void> SyncState::hold_deletes(std::vector<HeldDelete> held) {
  if (held.empty()) co_return Result<void, SyncError>();
  struct Row {
    std::string path, dir;
    std::int64_t rev;
    std::optional<std::string> origin, at;
  };
  std::vector<Row> prepared;
  for (const auto& h : held) {
    std::optional<std::string> origin;
    if (h.origin) {
      auto text = h.origin->journal_text();
      if (!text) co_return fail(SyncError::local_store(std::move(text.error())));
      origin = std::move(*text);
    }
    prepared.push_back(Row{h.path, std::string(dir_text(h.dir)), clamp(h.rev), std::move(origin),
                           h.at ? std::optional<std::string>(time_text(*h.at)) : std::nullopt});
  }
  auto job = [prepared = std::move(prepared)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& r : prepared) {
        if (auto done = run(c, "INSERT INTO held(path, dir, rev, origin, at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(path) DO UPDATE SET dir = excluded.dir, rev = excluded.rev, origin = excluded.origin, at = excluded.at",
                            r.path, r.dir, r.rev, r.origin, r.at);
            !done)
          return done;
      }
      return {};
    });
  };
  co_return co_await db_task(std::move(job));
}

SyncTask<std::vector<HeldDelete>> SyncState::held_rows(HeldDirection dir) {
  struct Row {
    std::string path;
    std::int64_t rev;
    std::optional<std::string> origin, at;
  };
  auto job = [dir = std::string(dir_text(dir))](sqlite::Connection& c) {
    return rows<Row>(
        c, "SELECT path, rev, origin, at FROM held WHERE dir = ?1 ORDER BY path",
        [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
          auto path = st.column_text(0);
          if (!path) return fail(path.error());
          auto rev = st.column_int64(1);
          if (!rev) return fail(rev.error());
          auto origin = st.column<std::optional<std::string>>(2);
          if (!origin) return fail(origin.error());
          auto at = st.column<std::optional<std::string>>(3);
          if (!at) return fail(at.error());
          return Row{std::move(*path), *rev, std::move(*origin), std::move(*at)};
        },
        dir);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<HeldDelete> out;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(std::move(row.path));
    if (!path) co_return fail(path_refused(path.error()));
    std::optional<contracts::ChangeOrigin> origin;
    if (row.origin) {
      if (auto o = contracts::ChangeOrigin::parse(*row.origin)) origin = std::move(*o);
    }
    out.push_back(HeldDelete{std::move(*path), dir, unclamp(row.rev), std::move(origin), read_time(row.at)});
  }
  co_return out;
}

namespace {
// One statement per path, as one transaction.
auto per_path(std::string_view sql, std::vector<std::string> paths) {
  return [sql, paths = std::move(paths)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& p : paths) {
        if (auto r = run(c, sql, p); !r) return r;
      }
      return {};
    });
  };
}

auto all_paths(std::string_view sql) {
  return [sql](sqlite::Connection& c) { return rows<std::string>(c, sql, text_column); };
}
}  // namespace

SyncTask<void> SyncState::release_held(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("DELETE FROM held WHERE path = ?1", std::move(paths)));
}

SyncTask<std::vector<std::string>> SyncState::kept_paths() {
  auto found = co_await db_task(all_paths("SELECT path FROM kept ORDER BY path"));
  if (!found) co_return fail(std::move(found.error()));
  co_return checked_paths(std::move(*found));
}

SyncTask<void> SyncState::keep_paths(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("INSERT OR IGNORE INTO kept(path) VALUES (?1)", std::move(paths)));
}

SyncTask<void> SyncState::release_kept(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("DELETE FROM kept WHERE path = ?1", std::move(paths)));
}

// Conflicts and skipped paths ---------------------------------------------------------------

SyncTask<std::vector<ConflictRecord>> SyncState::list_conflicts() {
  struct Row {
    std::string path, source, created;
    std::optional<std::string> hash;
  };
  auto job = [](sqlite::Connection& c) {
    return rows<Row>(c, "SELECT path, source, created, hash FROM conflicts ORDER BY path",
                     [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
                       Row r;
                       for (auto [i, field] : {std::pair{0, &r.path}, {1, &r.source}, {2, &r.created}}) {
                         auto text = st.column_text(i);
                         if (!text) return fail(text.error());
                         *field = std::move(*text);
                       }
                       auto hash = st.column<std::optional<std::string>>(3);
                       if (!hash) return fail(hash.error());
                       r.hash = std::move(*hash);
                       return r;
                     });
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<ConflictRecord> out;
  std::vector<std::string> broken;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(row.path);
    if (!path) {
      log::warn(state_log, "conflict record with a bad path removed", {{"error", path.error().message()}});
      broken.push_back(std::move(row.path));
      continue;
    }
    ConflictRecord record{std::move(*path), std::move(row.source), read_time(row.created).value_or(codec::UtcTime{}),
                          std::nullopt};
    // A hash that does not read says nothing of the bytes: the copy is taken as it was.
    if (row.hash) {
      if (auto hash = contracts::ContentHash::from_hex(*row.hash)) record.hash = std::move(*hash);
    }
    out.push_back(std::move(record));
  }
  if (!broken.empty()) {
    auto removed = co_await db_task(per_path("DELETE FROM conflicts WHERE path = ?1", std::move(broken)));
    if (!removed) co_return fail(std::move(removed.error()));
  }
  co_return out;
}

SyncTask<void> SyncState::record_conflict(std::string path, std::string source,
                                          std::optional<contracts::ContentHash> hash) {
  auto created = time_text(std::chrono::system_clock::now());
  std::optional<std::string> hash_text;
  if (hash) hash_text = hash->as_str();
  auto job = [path = std::move(path), source = std::move(source), created,
              hash = std::move(hash_text)](sqlite::Connection& c) {
    return run(c, "INSERT INTO conflicts(path, source, created, hash) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(path) DO UPDATE SET source = excluded.source, created = excluded.created, hash = excluded.hash",
               path, source, created, hash);
  };
  co_return co_await db_task(std::move(job));
}

SyncTask<void> SyncState::remove_conflicts(std::string path) {
  auto job = [path = std::move(path)](sqlite::Connection& c) { return run(c, "DELETE FROM conflicts WHERE path = ?1", path); };
  return db_task(std::move(job));
}

SyncTask<std::vector<std::string>> SyncState::skipped_paths() {
  auto found = co_await db_task(all_paths("SELECT path FROM skipped ORDER BY path"));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<std::string> out, broken;
  for (auto& p : *found) {
    auto path = contracts::normalize_path(p);
    if (!path) {
      log::warn(state_log, "skipped path with a bad path removed", {{"error", path.error().message()}});
      broken.push_back(std::move(p));
      continue;
    }
    out.push_back(std::move(*path));
  }
  if (!broken.empty()) {
    auto removed = co_await db_task(per_path("DELETE FROM skipped WHERE path = ?1", std::move(broken)));
    if (!removed) co_return fail(std::move(removed.error()));
  }
  co_return out;
}

SyncTask<void> SyncState::mark_skipped(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("INSERT OR IGNORE INTO skipped(path) VALUES (?1)", std::move(paths)));
}

SyncTask<void> SyncState::mark_skipped(std::string path, SkipNote note) {
  std::optional<std::string> hash;
  if (note.hash) hash = note.hash->as_str();
  auto job = [path = std::move(path), reason = std::move(note.reason), rev = clamp(note.rev),
              hash = std::move(hash)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      if (auto r = run(c, "INSERT OR IGNORE INTO skipped(path) VALUES (?1)", path); !r) return r;
      return run(c, "INSERT INTO skip_notes(path, reason, rev, hash) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(path) DO UPDATE SET reason = excluded.reason, rev = excluded.rev, hash = excluded.hash",
                 path, reason, rev, hash);
    });
  };
  co_return co_await db_task(std::move(job));
}

SyncTask<std::map<std::string, SkipNote>> SyncState::skip_notes() {
  struct Row {
    std::string path, reason;
    std::int64_t rev = 0;
    std::optional<std::string> hash;
  };
  auto job = [](sqlite::Connection& c) {
    return rows<Row>(c, "SELECT path, reason, rev, hash FROM skip_notes",
                     [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
                       Row r;
                       auto path = st.column_text(0);
                       if (!path) return fail(path.error());
                       auto reason = st.column_text(1);
                       if (!reason) return fail(reason.error());
                       auto rev = st.column_int64(2);
                       if (!rev) return fail(rev.error());
                       auto hash = st.column<std::optional<std::string>>(3);
                       if (!hash) return fail(hash.error());
                       return Row{std::move(*path), std::move(*reason), *rev, std::move(*hash)};
                     });
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::map<std::string, SkipNote> out;
  for (auto& row : *found) {
    SkipNote note{std::move(row.reason), unclamp(row.rev), std::nullopt};
    if (row.hash) {
      auto hash = contracts::ContentHash::from_hex(*row.hash);
      // Without its version the note still says why; the retry then takes what the server has.
      if (hash) note.hash = std::move(*hash);
      else note.rev = 0;
    }
    out.insert_or_assign(std::move(row.path), std::move(note));
  }
  co_return out;
}

SyncTask<void> SyncState::clear_skipped(std::string path) {
  auto job = [path = std::move(path)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      if (auto r = run(c, "DELETE FROM skipped WHERE path = ?1", path); !r) return r;
      return run(c, "DELETE FROM skip_notes WHERE path = ?1", path);
    });
  };
  return db_task(std::move(job));
}

// The held summary ----------------------------------------------------------------------------

SyncTask<HeldStatus> held_summary(SyncState& state) {
  auto push = co_await state.held_rows(HeldDirection::push);
  if (!push) co_return fail(std::move(push.error()));
  auto pull = co_await state.held_rows(HeldDirection::pull);
  if (!pull) co_return fail(std::move(pull.error()));
  auto kept = co_await state.kept_paths();
  if (!kept) co_return fail(std::move(kept.error()));

  constexpr std::size_t listed = 200;
  auto first_paths = [](const std::vector<HeldDelete>& rows) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size() && i < listed; ++i) out.push_back(rows[i].path);
    return out;
  };
  HeldStatus status;
  if (!push->empty()) status.deletes_held = HeldSummary{push->size(), first_paths(*push)};
  if (!pull->empty()) {
    IncomingHeldSummary in{pull->size(), first_paths(*pull), {}};
    for (const auto& row : *pull) {
      auto origin = row.origin.value_or(contracts::ChangeOrigin::local());
      auto at = row.at.value_or(codec::UtcTime{});
      auto group = std::ranges::find_if(in.by, [&](const OriginGroup& g) { return g.origin == origin; });
      if (group == in.by.end()) {
        in.by.push_back(OriginGroup{std::move(origin), 1, at, at});
      } else {
        ++group->count;
        group->first = std::min(group->first, at);
        group->last = std::max(group->last, at);
      }
    }
    std::ranges::stable_sort(in.by, std::greater<>{}, &OriginGroup::count);
    status.incoming_deletes_held = std::move(in);
  }
  status.kept_local = kept->size();
  co_return status;
}

}  // namespace nimbrel::syncclient
