#pragma once
// A tool call's failure is the contract error; these build each kind with its text.
#include <string>

#include "libs/contracts/contract_error.h"

namespace nimbrel::agent {

using ToolError = contracts::ContractError;

inline ToolError out_of_scope(std::string text) { return {ToolError::OutOfScope{std::move(text)}}; }
inline ToolError invalid_argument(std::string text) { return {ToolError::InvalidArguments{std::move(text)}}; }
inline ToolError not_found(std::string text) { return {ToolError::NotFound{std::move(text)}}; }
inline ToolError over_budget() { return {ToolError::OverBudget{}}; }
inline ToolError failed(std::string text) { return {ToolError::Other{std::move(text)}}; }

// The run log's code word: "scope_violation", "invalid_arguments", "not_found",
// "over_budget" or "failed".
std::string_view code_word(const ToolError& error);

}  // namespace nimbrel::agent
