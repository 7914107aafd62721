/*
 * Describes the arguments of the sign-in commands as plain structs, each with a json_record
 * overload that ties its fields to their JSON names. The overloads differ in their tag type and
 * share the structs' namespace, so that argument-dependent lookup can find them. Opening and
 * ending name a server and a provider on it; the other records carry the id of an open session.
 * Limits on the values are checked in the commands, not here.
 */
#pragma once
// The argument records of the provider sign-in commands. Every field is required.
#include <cstdint>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::signin_args {

struct OpenArgs {
  std::string server;
  std::string id;  // the model provider on that server
  // Sixteen bits for each side, like the fields of the Unix winsize record, so a size tops out at
  // 65535.
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const OpenArgs&, const OpenArgs&) = default;
};
constexpr auto json_record(json::tag_t<OpenArgs>) {
  return json::record("OpenArgs", json::required("server", &OpenArgs::server).describe("The server's URL"),
                      json::required("id", &OpenArgs::id).describe("The id of the model provider on that server"),
                      json::required("cols", &OpenArgs::cols).describe("The terminal's width in columns"),
                      json::required("rows", &OpenArgs::rows).describe("The terminal's height in rows"));
}

// The input travels as base64 because keys can send bytes that are awkward or impossible in a JSON
// string. The up arrow, bytes 1b 5b 41, arrives as "G1tB".
struct WriteArgs {
  std::string session;
  std::string data_base64;  // terminal input; the command decodes it

  friend bool operator==(const WriteArgs&, const WriteArgs&) = default;
};
constexpr auto json_record(json::tag_t<WriteArgs>) {
  // The JSON name dataBase64 also stands in the error text of signin_write, so the two have to
  // change together.
  return json::record("WriteArgs", json::required("session", &WriteArgs::session).describe("The sign-in session's id, as signin_open answered it"),
                      json::required("dataBase64", &WriteArgs::data_base64).describe("Terminal input in base64"));
}

// Holds the whole new size, not a difference from the old one. signin_resize refuses a zero on
// either side.
struct ResizeArgs {
  std::string session;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const ResizeArgs&, const ResizeArgs&) = default;
};
constexpr auto json_record(json::tag_t<ResizeArgs>) {
  return json::record("ResizeArgs", json::required("session", &ResizeArgs::session).describe("The sign-in session's id, as signin_open answered it"),
                      json::required("cols", &ResizeArgs::cols).describe("The terminal's new width in columns"),
                      json::required("rows", &ResizeArgs::rows).describe("The terminal's new height in rows"));
}

struct CodeArgs {
  std::string session;
  // Kept as it was entered; signin_code trims it and refuses one that is empty, over 4096 bytes or
  // holds control characters.
  std::string code;

  friend bool operator==(const CodeArgs&, const CodeArgs&) = default;
};
constexpr auto json_record(json::tag_t<CodeArgs>) {
  return json::record("CodeArgs", json::required("session", &CodeArgs::session).describe("The sign-in session's id, as signin_open answered it"),
                      json::required("code", &CodeArgs::code).describe("The code the provider's page showed"));
}

struct CallbackArgs {
  std::string session;
  // A leading "?" may be present, as signin_callback removes it: "?code=a&state=b" and
  // "code=a&state=b" come to the same.
  std::string query;  // the callback address's query part, whole

  friend bool operator==(const CallbackArgs&, const CallbackArgs&) = default;
};
constexpr auto json_record(json::tag_t<CallbackArgs>) {
  return json::record("CallbackArgs", json::required("session", &CallbackArgs::session).describe("The sign-in session's id, as signin_open answered it"),
                      json::required("query", &CallbackArgs::query).describe("The query part of the callback address, whole"));
}

struct SessionArgs {
  std::string session;

  friend bool operator==(const SessionArgs&, const SessionArgs&) = default;
};
constexpr auto json_record(json::tag_t<SessionArgs>) {
  return json::record("SessionArgs", json::required("session", &SessionArgs::session).describe("The sign-in session's id, as signin_open answered it"));
}

// Has no session field, so a sign-in can be ended by a caller that holds no session id.
struct EndArgs {
  std::string server;
  std::string id;

  friend bool operator==(const EndArgs&, const EndArgs&) = default;
};
constexpr auto json_record(json::tag_t<EndArgs>) {
  return json::record("EndArgs", json::required("server", &EndArgs::server).describe("The server's URL"),
                      json::required("id", &EndArgs::id).describe("The id of the model provider on that server"));
}

}  // namespace nimbrel::app::commands::signin_args
