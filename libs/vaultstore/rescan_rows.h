#pragma once
// The index side of a rescan: every files row, found by path. A rescan of an
// unchanged vault looks up each file once and needs only its size and time,
// so the rows are read in one query into one block of text and a flat table,
// and a row's path is put through the path rules only where the disk did not
// already vouch for it: a row whose path is a file's vault path (which passed
// them on the way in) needs no second look.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/vaultstore/vault_index.h"

namespace nimbrel::vaultstore {

struct IndexedFile {
  std::string_view path;
  std::string_view hash;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  std::int64_t mod_time_ms = 0;
};

class IndexedFiles {
 public:
  // Every row as stored, or none when a row is not as this store writes them (a
  // column of another type, a hash that is not one): `read_checked` then gives
  // the index's own verdict on it.
  static Result<std::optional<IndexedFiles>, StoreError> read_stored(VaultIndex& index);
  // Every row as VaultIndex::list_files reads it: each path normalised again, the
  // first failing row failing all, the first of two rows whose paths meet kept.
  static Result<IndexedFiles, StoreError> read_checked(VaultIndex& index);

  // The row whose path is `path`, as its index in rows(), or none.
  std::optional<std::size_t> find(std::string_view path) const;
  std::span<const IndexedFile> rows() const { return rows_; }
  bool paths_checked() const { return paths_checked_; }

  // For rows read as stored whose paths no file vouched for: the first failure of
  // the path rules, in path order; or whether the rules left all of them as they are.
  Result<bool, StoreError> paths_stand(std::span<const std::size_t> unvouched) const;

 private:
  void add(std::string_view path, std::string_view hash, std::uint64_t size, std::int64_t mod_time_ms);
  void finish();

  std::string text_;  // every path and hash, one after another
  struct Place {
    std::size_t path, path_size, hash;
  };
  std::vector<Place> places_;
  std::vector<IndexedFile> rows_;
  std::vector<std::uint32_t> table_;  // open addressing: row index + 1, 0 for an empty slot
  bool paths_checked_ = false;
};

}  // namespace nimbrel::vaultstore
