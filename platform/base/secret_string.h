#pragma once
// A secret text (a seed in its text form, a token, a keychain value) whose bytes are
// overwritten with zeros when it is released: on destruction, on assignment, after a move
// out of it, and whenever its storage grows.
#include <string.h>  // explicit_bzero

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace nimbrel {

// Zeroes every block it hands back, so that a container's old storage is cleared too.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    ::explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

class SecretString {
 public:
  SecretString() = default;
  SecretString(std::string_view text) : text_(text) {}  // NOLINT: a text becomes a secret freely
  SecretString(const char* text) : text_(text) {}       // NOLINT
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const noexcept { return text_; }
  const char* c_str() const noexcept { return text_.c_str(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }

  friend bool operator==(const SecretString& a, const SecretString& b) noexcept { return a.view() == b.view(); }
  template <class Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, SecretString>)
  friend bool operator==(const SecretString& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  // The whole buffer, the in-object one of a short text included (which no allocator sees).
  void wipe() noexcept { ::explicit_bzero(text_.data(), text_.capacity()); }

  std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> text_;
};

}  // namespace nimbrel
