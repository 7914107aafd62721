#pragma once
// The minisign program as the outside reference for update signatures: a fresh key pair in
// a private folder, files signed with it, and minisign's own verdict on a signature.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::testing {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class MinisignKey {
 public:
  MinisignKey() {
    auto made = run_program({"minisign", "-G", "-W", "-p", public_path().string(), "-s", secret_path().string()},
                            {.error_output = ErrorOutput::discard});
    ok_ = made && made->exit_code == 0;
  }

  bool ok() const { return ok_; }
  std::filesystem::path public_path() const { return dir_.path() / "key.pub"; }
  std::filesystem::path secret_path() const { return dir_.path() / "key.sec"; }
  // The public key file's text, and its standard base64 (the form of the build setting).
  std::string public_file() const { return read_text_file(public_path()); }
  std::string public_base64() const {
    return program_output({"base64", "-w0", public_path().string()}).value_or("");
  }

  // The signature file's text for `bytes`; `legacy` signs the file itself rather than its
  // BLAKE2b digest. Empty when minisign fails.
  std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
    const auto file = dir_.path() / ("signed-" + std::to_string(++counter_));
    write_text_file(file, bytes);
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_path().string(), "-m", file.string(),
                                  "-x", file.string() + ".minisig", "-t", trusted_comment};
    if (legacy) argv.push_back("-l");
    auto signed_ = run_program(argv, {.error_output = ErrorOutput::discard});
    if (!signed_ || signed_->exit_code != 0) return {};
    return read_text_file(file.string() + ".minisig");
  }

  // Whether `minisign -V` accepts `signature` for `bytes` with this key.
  bool minisign_accepts(std::string_view bytes, std::string_view signature) const {
    const auto file = dir_.path() / ("checked-" + std::to_string(++counter_));
    write_text_file(file, bytes);
    write_text_file(file.string() + ".minisig", signature);
    auto verified = run_program({"minisign", "-V", "-q", "-p", public_path().string(), "-m", file.string(), "-x",
                                 file.string() + ".minisig"},
                                {.error_output = ErrorOutput::discard});
    return verified && verified->exit_code == 0;
  }

 private:
  TempDir dir_;
  bool ok_ = false;
  mutable int counter_ = 0;
};

}  // namespace nimbrel::testing
