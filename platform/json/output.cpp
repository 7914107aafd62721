/*
 * Builds one ordered_json tree from a sequence of calls: each value method asks place() for a slot
 * and assigns to it. open_ stacks the containers not yet ended, and key_ holds the name for the
 * next object member. After a failure place() returns null and the stack is no longer touched, but
 * until then every end call needs its matching begin.
 */
#include "platform/json/output.h"

#include <cassert>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"

namespace nimbrel::json {

Output::Output() : root_(std::make_unique<nlohmann::ordered_json>()) {}
Output::~Output() = default;

nlohmann::ordered_json* Output::place() {
  if (failure_) return nullptr;
  if (open_.empty()) return root_.get();
  nlohmann::ordered_json& parent = *open_.back();
  if (parent.is_array()) {
    // The null is a placeholder that the caller overwrites at once.
    parent.push_back(nullptr);
    return &parent.back();
  }
  assert(parent.is_object());
  // A repeated key finds the member already there, so the later value replaces the earlier one at
  // its old place.
  return &parent[key_];
}

void Output::null() {
  if (auto* at = place()) *at = nullptr;
}
void Output::boolean(bool value) {
  if (auto* at = place()) *at = value;
}
void Output::unsigned_integer(std::uint64_t value) {
  if (auto* at = place()) *at = value;
}
void Output::signed_integer(std::int64_t value) {
  if (auto* at = place()) *at = value;
}
void Output::floating(double value) {
  if (auto* at = place()) *at = std::isfinite(value) ? nlohmann::ordered_json(value) : nullptr;
}
void Output::string(std::string_view text) {
  if (auto* at = place()) *at = text;
}
void Output::value(const nlohmann::json& value) {
  if (auto* at = place()) *at = nlohmann::ordered_json(value);
}

void Output::begin_object() {
  if (auto* at = place()) {
    *at = nlohmann::ordered_json::object();
    // The pointer stays valid while it is on the stack: only the innermost container grows, so no
    // ancestor moves its elements.
    open_.push_back(at);
  }
}
void Output::key(std::string_view name) {
  if (!failure_) key_.assign(name);
}
void Output::end_object() {
  if (!failure_) open_.pop_back();
}
void Output::begin_array() {
  if (auto* at = place()) {
    *at = nlohmann::ordered_json::array();
    open_.push_back(at);
  }
}
void Output::end_array() {
  if (!failure_) open_.pop_back();
}

void Output::fail_with(Error error) {
  if (!failure_) failure_ = std::move(error);
}

Result<std::string, Error> Output::text(TextOptions options) && {
  if (failure_) return nimbrel::fail(std::move(*failure_));
  return write_text(*root_, options);
}

Result<nlohmann::json, Error> Output::json_value() && {
  if (failure_) return nimbrel::fail(std::move(*failure_));
  // The conversion rebuilds objects with sorted keys, so the written order is lost here.
  return nlohmann::json(std::move(*root_));
}

Result<nlohmann::ordered_json, Error> Output::ordered_value() && {
  if (failure_) return nimbrel::fail(std::move(*failure_));
  return std::move(*root_);
}

}  // namespace nimbrel::json
