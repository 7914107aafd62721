#pragma once
// Sets or unsets an environment variable until the end of a scope, then puts back
// what was there (including its absence).
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace nimbrel::testing {

class ScopedEnv {
 public:
  // `value` none unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (apply(value) != 0) throw std::system_error(errno, std::generic_category(), "setenv " + name_);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  int apply(const std::optional<std::string>& value) const {
    return value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace nimbrel::testing
