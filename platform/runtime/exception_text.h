#pragma once
// The text of an exception, for outcomes that carry it as a value.
#include <exception>
#include <string>

namespace nimbrel::runtime::detail {

// Inside a catch block: what() of the exception in flight.
std::string describe_current_exception();
std::string describe_exception(const std::exception_ptr& e);

}  // namespace nimbrel::runtime::detail
