/*
 * Converts between a map of entries and the keychain file, in memory and on disk.
 * load_keychain_file reads the whole file, decodes it and sorts the outcome into entries, nothing
 * there, or a reason why the file is unusable. save_keychain_file encodes first and hands the
 * finished text to the atomic writer. Both overwrite their plain-text buffer with zeros once it
 * has been used.
 */
#include "platform/keychain/keychain_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nimbrel::keychain {
namespace {

constexpr std::string_view not_an_object = "it is not one JSON object of strings";

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::error_code(errno, std::generic_category()));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came: try again, nothing is lost.
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return fail(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::string> encode_keychain_file(const Entries& entries) {
  // nlohmann's object keeps std::map's byte order and escapes exactly what JSON requires.
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : entries) object[name] = value.view();
  auto text = json::write_compact(object);
  // Its message would quote the offending bytes: drop it.
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<Entries, std::string> decode_keychain_file(std::string_view text) {
  // Reasons are fixed texts: the reader's messages could quote a secret.
  auto reader = json::Reader::from_text(text);
  auto kind = reader.peek();
  if (!kind || *kind != json::Kind::object) return fail(std::string(not_an_object));
  reader.enter_object();
  Entries entries;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return fail(std::string(not_an_object));
    // No key means the closing brace was reached; `{}` ends here at once with an empty map.
    if (!*key) break;
    std::string name(**key);
    auto value_kind = reader.peek();
    if (!value_kind || *value_kind != json::Kind::string) return fail(std::string(not_an_object));
    std::string value = reader.read_string();
    // insert_or_assign lets a repeated name take the later value: `{"a":"1","a":"2"}` gives a = 2,
    // where emplace would keep 1.
    entries.insert_or_assign(std::move(name), SecretString(value));
    ::explicit_bzero(value.data(), value.size());
  }
  // The loop stops at the closing brace; finish judges what comes behind it.
  if (!reader.finish()) return fail(std::string(not_an_object));
  return entries;
}

LoadedFile load_keychain_file(const std::filesystem::path& path) {
  if (path.empty()) return {};
  auto text = read_whole_file(path);
  if (!text) {
    // Only absence counts as an empty keychain: no such file, or a path that leads through
    // something that is not a folder. Other errors, such as a denied permission, must be reported
    // as unusable, because FileKeychain would otherwise accept changes and replace a file it never
    // read.
    if (text.error() == std::errc::no_such_file_or_directory || text.error() == std::errc::not_a_directory) return {};
    return {{}, text.error().message()};
  }
  // Decoding must come before the wipe below, as the reader works on this very text; the entries
  // hold their own copies.
  auto entries = decode_keychain_file(*text);
  ::explicit_bzero(text->data(), text->size());
  if (!entries) return {{}, std::move(entries.error())};
  return {std::move(*entries), std::nullopt};
}

Result<void, std::error_code> save_keychain_file(const std::filesystem::path& path, const Entries& entries) {
  // An empty path would make the temporary file ".tmp" in the working folder.
  if (path.empty()) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  // A bare file name such as `keys.json` has an empty parent, and there is no folder to create.
  // Folders that already exist are not an error.
  if (const auto parent = path.parent_path(); !parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return fail(error);
  }
  // Encoded before the writer is called, so a failure here leaves the present file untouched.
  auto text = encode_keychain_file(entries);
  if (!text) return fail(std::make_error_code(std::errc::illegal_byte_sequence));
  // The outcome is held in a variable so that the text is wiped after a failed write as well as a
  // successful one.
  auto written = fs::write_file_atomically(path, *text, {.mode = 0600});
  ::explicit_bzero(text->data(), text->size());
  return written;
}

}  // namespace nimbrel::keychain
