#pragma once
// Settings of the SQLite library for the whole process.

namespace nimbrel::sqlite {

// Call once at program start, before any thread uses SQLite: the library refuses settings
// once it is in use, and changing them must not race another call into it. Turns off
// SQLite's memory statistics, which nothing here reads and whose one global mutex every
// allocation of every connection would otherwise take, so that copies opening side by side
// on the pool's threads do not queue for it.
void configure_sqlite_library();

}  // namespace nimbrel::sqlite
