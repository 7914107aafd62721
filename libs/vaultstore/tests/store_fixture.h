#pragma once
// Test support: a registry with one opened vault, and a way to run its
// asynchronous operations to their end.
#include <gtest/gtest.h>

#include <memory>

#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/tests/temp_vault.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nimbrel::vaultstore::testing {

class StoreFixture : public ::testing::Test {
 protected:
  const codec::Ulid vault_id = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");

  // Reopens when open already: the store held now lets go of the copy first.
  void open(StoreSettings settings = {}) {
    (void)registry.close(vault_id);
    auto opened = open_store(vault.root, vault_id, std::move(settings));
    ASSERT_TRUE(opened) << opened.error().message();
    rescanned_at_open = opened->rescanned_after_unclean_end;
    ASSERT_TRUE(registry.insert(vault_id, opened->store));
  }
  // What the latest open recorded from the disk after an unclean end; none after a clean one.
  std::optional<std::size_t> rescanned_at_open;

  template <class T>
  T run(runtime::asio::awaitable<T> task) {
    auto done = runner.block_on(std::move(task));
    EXPECT_TRUE(done);
    return std::move(*done);
  }

  Result<Entry, StoreError> write(std::string path, std::string_view bytes, WriteIntent intent = {}) {
    return run(registry.write(vault_id, std::move(path), bytes_stream(bytes), std::move(intent)));
  }

  // The entry and the whole content.
  Result<std::pair<Entry, std::string>, StoreError> read(std::string path) {
    auto answer = run(registry.read(vault_id, std::move(path)));
    if (!answer) return fail(answer.error());
    auto bytes = run(collect_bytes(std::move(answer->bytes)));
    if (!bytes) return fail(bytes.error());
    return std::pair{answer->entry, std::string(bytes->begin(), bytes->end())};
  }

  TempVault vault;
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{2};
  StoreRegistry registry{pool};
};

inline WriteIntent parent(std::uint64_t rev) {
  WriteIntent intent;
  intent.parent_rev = rev;
  return intent;
}

}  // namespace nimbrel::vaultstore::testing
