// The exact message of every error variant: these texts reach users and logs as they are.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "libs/contracts/contract_error.h"
#include "libs/contracts/id_error.h"
#include "libs/contracts/path_error.h"
#include "libs/contracts/provider_error.h"
#include "libs/contracts/search_error.h"
#include "libs/contracts/store_error.h"

namespace nimbrel::contracts {
namespace {

// The caller names E, because the nested braces in the cases give the compiler nothing to deduce
// it from. EXPECT_EQ lets the loop go on after a mismatch, so one run shows each wrong text in the
// list.
template <class E>
void expect_messages(const std::vector<std::pair<E, std::string>>& cases) {
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

// Builds a hash that is easy to recognise in a message: 'a' gives 64 letters a. The result of
// from_hex is dereferenced at once, so digit must be one that from_hex accepts.
ContentHash hash_of(char digit) { return *ContentHash::from_hex(std::string(64, digit)); }

// These messages repeat the refused text unchanged after a fixed prefix, spaces included: "a b"
// stays "a b".
TEST(ErrorMessages, IdError) {
  expect_messages<IdError>({
      {{IdError::NotUlid{"xyz"}}, "not a ULID: xyz"},
      {{IdError::NotUserId{"bob"}}, "not a user id (username@serverid): bob"},
      {{IdError::InvalidUsername{"a b"}}, "invalid username: a b"},
      {{IdError::InvalidProviderId{"a b"}}, "invalid provider id: a b"},
  });
}

// Only HiddenSegment and NotPortable carry a text, the one segment at fault; the other variants
// listed here have a fixed message.
TEST(ErrorMessages, PathError) {
  expect_messages<PathError>({
      {{PathError::Absolute{}}, "absolute path"},
      {{PathError::Backslash{}}, "backslash in path"},
      {{PathError::ControlChar{}}, "control character in path"},
      {{PathError::EmptySegment{}}, "empty segment"},
      {{PathError::DotSegment{}}, "dot segment"},
      {{PathError::HiddenSegment{".git"}}, "hidden segment: .git"},
      {{PathError::NotPortable{"a?b"}}, "not portable to Windows: a?b"},
      {{PathError::TooLong{}}, "path too long"},
  });
}

// A wrapped PathError adds its own message after "invalid path: ", so changing a PathError text
// breaks this test as well. HashMismatch takes the expected hash first and the one found second.
// io accepts either an error code, whose text comes from the system's error category, or a ready
// text.
TEST(ErrorMessages, StoreErrorShowsWhatItWraps) {
  expect_messages<StoreError>({
      {{StoreError::NotFound{}}, "not found"},
      {{StoreError::Conflict{Entry{}}}, "conflict"},
      {{StoreError::InvalidPath{{PathError::HiddenSegment{".git"}}}},
       "invalid path: hidden segment: .git"},
      {{StoreError::HashMismatch{hash_of('a'), hash_of('b')}},
       "hash mismatch: expected " + std::string(64, 'a') + ", got " + std::string(64, 'b')},
      {{StoreError::InvalidHash{"XYZ"}}, "invalid hash: XYZ"},
      {StoreError::io(std::error_code(ENOENT, std::generic_category())),
       "io: No such file or directory"},
      {StoreError::io("store lock poisoned"), "io: store lock poisoned"},
  });
}

// Store puts "store: " before the message of the StoreError it holds. Unavailable is the odd one:
// its text opens the sentence, so "semantic" becomes "semantic search is not available".
TEST(ErrorMessages, SearchErrorShowsTheStoreErrorInside) {
  expect_messages<SearchError>({
      {{SearchError::Index{"disk full"}}, "index: disk full"},
      {{SearchError::Store{{StoreError::NotFound{}}}}, "store: not found"},
      {{SearchError::BadQuery{"unbalanced quote"}}, "bad query: unbalanced quote"},
      {{SearchError::Unavailable{"semantic"}}, "semantic search is not available"},
      {{SearchError::CorruptIndex{"malformed"}}, "corrupt index: malformed"},
  });
}

// The HTTP status is printed as a plain number without padding or a range check, so 7 gives "http
// 7". Broken adds no words of its own: its detail follows the provider's name directly.
TEST(ErrorMessages, ProviderErrorNamesTheProviderFirst) {
  expect_messages<ProviderError>({
      {{ProviderError::AuthFailed{"anthropic"}}, "provider anthropic: authentication failed"},
      {{ProviderError::RateLimited{"openai"}}, "provider openai: rate limited"},
      {{ProviderError::TimedOut{"proxy"}}, "provider proxy: timed out"},
      {{ProviderError::Http{"openai", 503}}, "provider openai: http 503"},
      {{ProviderError::Http{"openai", 7}}, "provider openai: http 7"},
      {{ProviderError::Protocol{"openai", "bad event"}}, "provider openai: protocol error: bad event"},
      {{ProviderError::Unsupported{"proxy", "images"}}, "provider proxy: unsupported: images"},
      {{ProviderError::Broken{"openai", "connection refused"}}, "provider openai: connection refused"},
  });
}

// Other shows its text alone, with no prefix to tell the variant by, and OverBudget carries
// nothing.
TEST(ErrorMessages, ContractError) {
  expect_messages<ContractError>({
      {{ContractError::OutOfScope{"/etc"}}, "out of scope: /etc"},
      {{ContractError::InvalidArguments{"path missing"}}, "invalid arguments: path missing"},
      {{ContractError::NotFound{"a.md"}}, "not found: a.md"},
      {{ContractError::OverBudget{}}, "over budget"},
      {{ContractError::Other{"something else"}}, "something else"},
  });
}

}  // namespace
}  // namespace nimbrel::contracts
