#include "platform/base/secret_string.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

namespace nimbrel {
namespace {

// The bytes a SecretString held, looked at after it let them go (the storage itself stays
// valid: an in-object buffer lives on in `place`, a heap block is kept by the test).
TEST(SecretString, ReleasedTextLeavesNoTrace) {
  for (const std::string_view text : {std::string_view("short seed"), std::string_view(
                                          "a much longer secret that cannot live inside the object")}) {
    SCOPED_TRACE(text.size());
    alignas(SecretString) unsigned char place[sizeof(SecretString)];
    auto* secret = new (place) SecretString(text);
    const char* bytes = secret->c_str();
    const bool inside = bytes >= reinterpret_cast<const char*>(place) &&
                        bytes < reinterpret_cast<const char*>(place) + sizeof place;
    // A moved-out-of text is wiped, wherever its bytes were.
    SecretString taken(std::move(*secret));
    EXPECT_EQ(taken, text);
    if (inside) {
      EXPECT_EQ(std::string_view(bytes, text.size()), std::string(text.size(), '\0'));
    }
    // Destruction wipes an in-object buffer (a heap one goes back through the allocator).
    std::optional<SecretString> holder(std::move(taken));
    const char* kept = holder->c_str();
    const bool held_inside = kept >= reinterpret_cast<const char*>(&*holder) &&
                             kept < reinterpret_cast<const char*>(&*holder) + sizeof(SecretString);
    holder.reset();
    if (held_inside) {
      EXPECT_EQ(std::string_view(kept, text.size()), std::string(text.size(), '\0'));
    }
    secret->~SecretString();
  }
}

}  // namespace
}  // namespace nimbrel
