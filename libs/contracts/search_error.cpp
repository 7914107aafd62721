#include "libs/contracts/search_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

std::string SearchError::message() const {
  return std::visit(overloaded{
                        [](const Index& e) { return "index: " + e.text; },
                        [](const Store& e) { return "store: " + e.error.message(); },
                        [](const BadQuery& e) { return "bad query: " + e.text; },
                        [](const Unavailable& e) { return e.kind + " search is not available"; },
                        [](const CorruptIndex& e) { return "corrupt index: " + e.text; },
                    },
                    value);
}

}  // namespace nimbrel::contracts
