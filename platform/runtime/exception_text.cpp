/*
 * Rethrows an exception so that catch clauses can turn it into text by type.
 */
#include "platform/runtime/exception_text.h"

namespace nimbrel::runtime::detail {

std::string describe_current_exception() {
  try {
    // With no exception being handled, this calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string describe_exception(const std::exception_ptr& e) {
  // Rethrowing a null pointer is undefined, so null gives empty text.
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (...) {
    return describe_current_exception();
  }
}

}  // namespace nimbrel::runtime::detail
