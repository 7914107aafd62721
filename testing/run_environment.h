#pragma once
// The run's environment for every program a test starts: the home, each XDG folder, the
// runtime folder, the graphics library's cache and the run's marks, whose names ctest's
// set-up (testing/test_home/env.cmake.in) lists in NIMBREL_TEST_CARRY. A program given only
// part of them falls back on the account's own folders for the rest (some libraries take
// the home from the password database rather than $HOME), so no test builds a child's
// environment without this.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::testing {

// `given` ("NAME=value") completed with each carried name it leaves out. A carried value
// beneath the run's folder of a name that `given` sets moves beneath the given folder, so a
// test's own home gets its own cache, data and config folders, and the run's otherwise.
inline std::vector<std::string> with_run_environment(std::vector<std::string> given) {
  const char* list = std::getenv("NIMBREL_TEST_CARRY");
  if (list == nullptr) return given;
  std::map<std::string, std::string> chosen;
  for (const std::string& entry : given) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos) chosen[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  std::istringstream names(list);
  std::vector<std::string> carried;
  for (std::string name; names >> name;) carried.push_back(name);
  for (const std::string& name : carried) {
    const char* run_value = std::getenv(name.c_str());
    if (run_value == nullptr || chosen.contains(name)) continue;
    std::string value = run_value;
    std::size_t longest = 0;
    std::string moved;
    for (const std::string& other : carried) {
      const char* base = std::getenv(other.c_str());
      const auto mine = chosen.find(other);
      if (base == nullptr || mine == chosen.end()) continue;
      const std::string from = base;
      const bool beneath = value == from || (value.starts_with(from) && value[from.size()] == '/');
      if (!from.empty() && from.starts_with('/') && beneath && from.size() > longest) {
        longest = from.size();
        moved = mine->second + value.substr(from.size());
      }
    }
    given.push_back(name + "=" + (longest > 0 ? moved : value));
  }
  return given;
}

inline std::vector<std::string> run_environment() { return with_run_environment({}); }

}  // namespace nimbrel::testing
