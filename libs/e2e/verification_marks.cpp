#include "libs/e2e/verification_marks.h"

#include <algorithm>

#include "libs/e2e/e2e_engine.h"
#include "platform/log/log.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {

namespace {

std::string account_key(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

Result<std::vector<VerifiedMark>, E2eError> marks_of_account(const std::filesystem::path& local_db,
                                                             const std::string& account) {
  auto conn = open_e2e_store(local_db);
  if (!conn) return fail(conn.error());
  auto statement = conn->prepare(
      "SELECT user, identity_pub, verified, at FROM e2e_verified WHERE account = ?1 ORDER BY user");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  std::vector<VerifiedMark> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(E2eError::from_sqlite(row.error()));
    if (!*row) return out;
    auto user = statement->column<std::string>(0);
    auto key = statement->column<std::string>(1);
    auto verified = statement->column<std::int64_t>(2);
    auto at = statement->column<std::string>(3);
    if (!user || !key || !verified || !at) {
      const sqlite::Error& error = !user ? user.error() : !key ? key.error() : !verified ? verified.error() : at.error();
      return fail(E2eError::from_sqlite(error));
    }
    out.push_back({std::move(*user), std::move(*key), *verified != 0, std::move(*at)});
  }
}

Result<void, E2eError> merge_into_account(const std::filesystem::path& local_db,
                                          const std::string& account,
                                          const std::vector<VerifiedMark>& marks) {
  auto conn = open_e2e_store(local_db);
  if (!conn) return fail(conn.error());
  for (const VerifiedMark& mark : marks) {
    auto lookup = conn->prepare_cached("SELECT at FROM e2e_verified WHERE account = ?1 AND user = ?2");
    if (!lookup) return fail(E2eError::from_sqlite(lookup.error()));
    if (auto bound = lookup->bind_all(account, mark.user); !bound) {
      return fail(E2eError::from_sqlite(bound.error()));
    }
    auto row = lookup->step();
    if (!row) return fail(E2eError::from_sqlite(row.error()));
    if (*row) {
      auto stored_at = lookup->column<std::string>(0);
      if (!stored_at) return fail(E2eError::from_sqlite(stored_at.error()));
      if (!(*stored_at < mark.at)) continue;
    }
    auto write = conn->prepare_cached(
        "INSERT INTO e2e_verified (account, user, identity_pub, verified, at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
        "                 ON CONFLICT(account, user) DO UPDATE SET identity_pub = excluded.identity_pub,\n"
        "                   verified = excluded.verified, at = excluded.at");
    if (!write) return fail(E2eError::from_sqlite(write.error()));
    if (auto bound = write->bind_all(account, mark.user, mark.identity_pub, mark.verified, mark.at);
        !bound) {
      return fail(E2eError::from_sqlite(bound.error()));
    }
    if (auto done = write->execute(); !done) return fail(E2eError::from_sqlite(done.error()));
  }
  return {};
}

}  // namespace

Result<sqlite::Connection, E2eError> open_e2e_store(const std::filesystem::path& local_db) {
  auto conn = sqlite::Connection::open(local_db);
  if (!conn) return fail(E2eError::from_sqlite(conn.error()));
  if (auto r = conn->exec("PRAGMA busy_timeout = 5000;"); !r) return fail(E2eError::from_sqlite(r.error()));
  if (auto r = conn->exec(e2e_schema); !r) return fail(E2eError::from_sqlite(r.error()));
  return std::move(*conn);
}

std::vector<VerifiedMark> read_verified_marks(const std::filesystem::path& local_db,
                                              const std::vector<std::string>& accounts) {
  std::vector<VerifiedMark> marks;
  for (const std::string& url : accounts) {
    auto read = marks_of_account(local_db, account_key(url));
    if (!read) {
      log::debug("nimbrel_lib::mls", "verified marks not read",
                 {{"server", url}, {"error", read.error().message()}});
      continue;
    }
    marks.insert(marks.end(), std::make_move_iterator(read->begin()),
                 std::make_move_iterator(read->end()));
  }
  if (marks.size() < 2) return marks;
  std::stable_sort(marks.begin(), marks.end(), [](const VerifiedMark& a, const VerifiedMark& b) {
    return a.at != b.at ? a.at > b.at : a.user < b.user;
  });
  // Only a repeat right after the mark kept before it goes.
  std::vector<VerifiedMark> kept;
  for (VerifiedMark& mark : marks) {
    if (!kept.empty() && kept.back().user == mark.user) continue;
    kept.push_back(std::move(mark));
  }
  if (kept.size() > max_verified_marks) kept.resize(max_verified_marks);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const VerifiedMark& a, const VerifiedMark& b) { return a.user < b.user; });
  return kept;
}

void merge_verified_marks(const std::filesystem::path& local_db,
                          const std::vector<std::string>& accounts,
                          const std::vector<VerifiedMark>& marks) {
  if (marks.empty()) return;
  for (const std::string& url : accounts) {
    if (auto merged = merge_into_account(local_db, account_key(url), marks); !merged) {
      log::debug("nimbrel_lib::mls", "verified marks not merged",
                 {{"server", url}, {"error", merged.error().message()}});
    }
  }
}

}  // namespace nimbrel::e2e
