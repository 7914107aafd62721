#pragma once
// The error of every engine operation: seven kinds, each carrying one text. Its display
// text is a fixed prefix per kind followed by the carried text.
#include <ostream>
#include <string>
#include <string_view>

namespace nimbrel::sqlite {
struct Error;
}
namespace nimbrel::json {
struct Error;
}

namespace nimbrel::e2e {

class E2eError {
 public:
  enum class Kind { invalid, not_member, stale_epoch, transport, conflict, storage, internal };

  E2eError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static E2eError invalid(std::string text) { return {Kind::invalid, std::move(text)}; }
  static E2eError not_member(std::string conversation) { return {Kind::not_member, std::move(conversation)}; }
  static E2eError stale_epoch(std::string text) { return {Kind::stale_epoch, std::move(text)}; }
  static E2eError transport(std::string text) { return {Kind::transport, std::move(text)}; }
  static E2eError conflict(std::string text) { return {Kind::conflict, std::move(text)}; }
  static E2eError storage(std::string text) { return {Kind::storage, std::move(text)}; }
  static E2eError internal(std::string text) { return {Kind::internal, std::move(text)}; }

  // storage, with the database's own text.
  static E2eError from_sqlite(const sqlite::Error& error);
  // invalid, with the reader's or writer's text and its position when it knows one:
  // "{message} at line {line} column {column}".
  static E2eError from_json(const ::nimbrel::json::Error& error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "invalid: …", "not a member of …", "stale epoch: …", "transport: …", "conflict: …",
  // "storage: …", "internal: …".
  std::string message() const;

  friend bool operator==(const E2eError&, const E2eError&) = default;

 private:
  Kind kind_;
  std::string text_;
};

std::ostream& operator<<(std::ostream& out, const E2eError& error);

}  // namespace nimbrel::e2e
