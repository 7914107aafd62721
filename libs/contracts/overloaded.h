#pragma once
// A visitor made of several lambdas, for std::visit over the error variants.
namespace nimbrel::contracts {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace nimbrel::contracts
