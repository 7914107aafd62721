/*
 * Checks that Error::is_full recognises a full disk without filling one. A VFS named "outage"
 * wraps the system's default VFS and passes calls on, except that writes or -shm mappings fail
 * while the global `outage` says so. The test opens a database through it by URI, switches the
 * outage on for one insert, switches it off and looks at the error. SQLite's result code and the
 * system errno are set separately, because the answer can depend on either.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sqlite/connection.h"
#include "testing/temp_dir.h"

namespace nimbrel::sqlite {
namespace {

// A file system that runs out of room on demand: the system's own VFS underneath, with each
// write (or each growth of the -shm) failing the way a full disk makes the system's VFS fail.
struct Outage {
  // `on` is the main switch; `shm` then picks which of x_write and x_shm_map fails, so one outage
  // does not hit both.
  bool on = false;
  bool shm = false;  // fail the shared memory's growth instead of writes
  int result = SQLITE_FULL;
  int system_errno = ENOSPC;
};
Outage outage;

// The default VFS. The wrapper must not be registered as the default, or this would find the
// wrapper and its calls would go round in circles.
sqlite3_vfs* real_vfs() { return sqlite3_vfs_find(nullptr); }

// SQLite allocates szOsFile bytes and handles them as a sqlite3_file, so `base` has to stay the
// first member for the casts to hold.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
};
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int fail_now() {
  errno = outage.system_errno;
  return outage.result;
}

int x_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  // x_open allocated the inner file, and SQLite knows nothing of it, so it is freed here, after
  // the real close has finished with it.
  sqlite3_free(real);
  return rc;
}
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real_of(f)->pMethods->xRead(real_of(f), p, n, at); }
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  // Returns before the real file is touched, so a refused write leaves no partial data.
  if (outage.on && !outage.shm) return fail_now();
  return real_of(f)->pMethods->xWrite(real_of(f), p, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 n) { return real_of(f)->pMethods->xTruncate(real_of(f), n); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_size(sqlite3_file* f, sqlite3_int64* n) { return real_of(f)->pMethods->xFileSize(real_of(f), n); }
int x_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int x_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int x_check(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int x_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_caps(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  // `extend` is not consulted: while this outage is on, every mapping request fails.
  if (outage.on && outage.shm) return fail_now();
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int at, int n, int flags) { return real_of(f)->pMethods->xShmLock(real_of(f), at, n, flags); }
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }

// Version 2 brings in the shared-memory methods that WAL needs. The two null entries are xFetch
// and xUnfetch, which SQLite uses only from version 3.
const sqlite3_io_methods methods = {2,        x_close,   x_read,       x_write,     x_truncate,  x_sync,
                                    x_size,   x_lock,    x_unlock,     x_check,     x_control,   x_sector,
                                    x_caps,   x_shm_map, x_shm_lock,   x_shm_barrier, x_shm_unmap, nullptr,
                                    nullptr};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<File*>(f);
  // SQLite calls xClose after a failed open if pMethods is set. It stays null until the real open
  // has succeeded, so the failure paths below free the inner file themselves.
  file->base.pMethods = nullptr;
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs()->szOsFile));
  if (file->real == nullptr) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<std::size_t>(real_vfs()->szOsFile));
  // The name is passed on as the same pointer, since SQLite's URI parameter lookups work only on
  // the pointer it gave to xOpen.
  const int rc = real_vfs()->xOpen(real_vfs(), name, file->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    sqlite3_free(file->real);
    return rc;
  }
  file->base.pMethods = &methods;
  return SQLITE_OK;
}
int x_delete(sqlite3_vfs*, const char* name, int sync) { return real_vfs()->xDelete(real_vfs(), name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return real_vfs()->xAccess(real_vfs(), name, flags, out); }
int x_full(sqlite3_vfs*, const char* name, int n, char* out) { return real_vfs()->xFullPathname(real_vfs(), name, n, out); }
int x_random(sqlite3_vfs*, int n, char* out) { return real_vfs()->xRandomness(real_vfs(), n, out); }
int x_sleep(sqlite3_vfs*, int us) { return real_vfs()->xSleep(real_vfs(), us); }
int x_time(sqlite3_vfs*, double* out) { return real_vfs()->xCurrentTime(real_vfs(), out); }
// The failing call's errno: the rollback after it makes calls of its own that may change errno.
int x_last_error(sqlite3_vfs*, int, char*) { return outage.on ? outage.system_errno : errno; }

sqlite3_vfs outage_vfs() {
  sqlite3_vfs vfs{};
  // Version 1 ends before xCurrentTimeInt64, so SQLite leaves the later members alone.
  vfs.iVersion = 1;
  vfs.szOsFile = sizeof(File);
  vfs.mxPathname = real_vfs()->mxPathname;
  vfs.zName = "outage";
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full;
  vfs.xRandomness = x_random;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_time;
  vfs.xGetLastError = x_last_error;
  return vfs;
}

// Whichever way the room runs out (SQLite's own "full", or an I/O failure whose system error
// is a full disk or a spent quota), the error says so; another I/O failure does not.
TEST(FullDisk, EveryWayTheRoomRunsOutIsFull) {
  // SQLite keeps the pointer while the VFS is registered, and a failed assertion can leave the
  // test before it is unregistered; static storage outlives both.
  static sqlite3_vfs vfs = outage_vfs();
  ASSERT_EQ(sqlite3_vfs_register(&vfs, 0), SQLITE_OK);
  struct Case {
    const char* what;
    Outage outage;
    bool full;
  };
  // The last three cases share one SQLite code and differ only in errno: ENOSPC and EDQUOT count
  // as full, EIO does not, so the code alone cannot decide.
  const Case cases[] = {
      {"a write finds no room", {true, false, SQLITE_FULL, ENOSPC}, true},
      {"the -shm cannot grow", {true, true, SQLITE_IOERR_SHMSIZE, ENOSPC}, true},
      {"the -shm meets the quota", {true, true, SQLITE_IOERR_SHMSIZE, EDQUOT}, true},
      {"the -shm meets a broken disk", {true, true, SQLITE_IOERR_SHMSIZE, EIO}, false},
  };
  for (const Case& c : cases) {
    nimbrel::testing::TempDir dir;
    OpenOptions options;
    options.uri = true;
    // vfs=outage chooses the wrapper for this connection only, and is read only because `uri` is
    // on.
    const std::string name = "file:" + (dir / "a.db").string() + "?vfs=outage";
    auto conn = Connection::open(name, options);
    ASSERT_TRUE(conn) << c.what << ": " << conn.error().message();
    ASSERT_TRUE(conn->exec("CREATE TABLE t(x)")) << c.what;
    // Switched on only now, so that opening and creating the table have room.
    outage = c.outage;
    Result<void, Error> wrote = fail(Error{});
    if (c.outage.shm) {
      // The -shm is mapped once per connection: a new one meets its growth.
      auto second = Connection::open(name, options);
      // The mapping may fail during the open or at the insert; either error is the one to check.
      wrote = second ? second->exec("INSERT INTO t VALUES (1)") : Result<void, Error>(fail(second.error()));
    } else {
      // This connection mapped its -shm while creating the table, so what fails here is the write.
      wrote = conn->exec("INSERT INTO t VALUES (1)");
    }
    // Cleared before the assertions, which can leave the test, so that closing the connections and
    // the next case run without faults.
    outage = Outage{};
    ASSERT_FALSE(wrote) << c.what;
    EXPECT_EQ(wrote.error().is_full(), c.full) << c.what << ": " << wrote.error().message();
  }
  // The connections were local to the loop, so none still uses the VFS.
  sqlite3_vfs_unregister(&vfs);
}

}  // namespace
}  // namespace nimbrel::sqlite
