#pragma once
#include <filesystem>
#include <string>

#include "testing/run_program.h"

namespace nimbrel::sqlite::testing {

// Another process's view of the file, through Debian's sqlite3 program.
inline std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  const auto run = nimbrel::testing::run_program({"sqlite3", db.string(), sql},
                                                 {.error_output = nimbrel::testing::ErrorOutput::merge});
  return run ? run->output : std::string();
}

}  // namespace nimbrel::sqlite::testing
