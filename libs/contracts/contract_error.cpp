/*
 * Renders a ContractError as text by visiting its variant, with one lambda for each alternative.
 */
#include "libs/contracts/contract_error.h"

#include "libs/contracts/overloaded.h"

namespace nimbrel::contracts {

std::string ContractError::message() const {
  // There is no catch-all, so a new alternative needs its own lambda to compile. All must return
  // std::string, hence the spelled-out type on the bare literal.
  return std::visit(overloaded{
                        [](const OutOfScope& e) { return "out of scope: " + e.text; },
                        [](const InvalidArguments& e) { return "invalid arguments: " + e.text; },
                        [](const NotFound& e) { return "not found: " + e.text; },
                        [](const OverBudget&) -> std::string { return "over budget"; },
                        [](const Other& e) { return e.text; },
                    },
                    value);
}

}  // namespace nimbrel::contracts
