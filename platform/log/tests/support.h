/*
 * Gives the log tests whole-file reading and writing, line splitting and a scoped redirect of
 * standard error.
 */
#pragma once
// File reading and standard-error redirection for the log tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::log::testing {

// A missing file reads as an empty string, just like an empty one, so a test that cares about the
// difference has to check for existence as well.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// "a\n" gives one line and "a\nb" gives two; an empty text gives none, while a lone newline gives
// one empty line.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));  // an unterminated tail
  return lines;
}

// Points file descriptor 2 at `target` for the lifetime of the object.
class StderrRedirect {
 public:
  explicit StderrRedirect(const std::filesystem::path& target) {
    // Text still buffered in stderr belongs to the old target, so it is flushed before descriptor
    // 2 changes. The destructor does the same in the other direction.
    std::fflush(stderr);
    // The duplicate keeps the previous target open, which lets redirects nest.
    saved_ = ::dup(2);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrRedirect() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrRedirect(const StderrRedirect&) = delete;
  StderrRedirect& operator=(const StderrRedirect&) = delete;

 private:
  int saved_;
};

}  // namespace nimbrel::log::testing
