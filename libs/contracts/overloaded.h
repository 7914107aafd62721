#pragma once
// A visitor made of several lambdas, for std::visit over the error variants.
namespace nimbrel::contracts {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang before 17 (the fuzz builds), which deduces no aggregate's arguments.
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace nimbrel::contracts
