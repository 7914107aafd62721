#pragma once
// The answers of the messaging commands that this device writes itself; a message and its
// references are app/messages' own (message_views.h). The plain requests' answers are the
// server's JSON as it sent it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages/message_views.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::messages_answers {

using messages::MessageRef;
using messages::MessageView;

inline constexpr std::array<std::string_view, 3> page_standings{"ready", "waiting", "removed"};

// messages_page.
struct MessagePage {
  std::string e2e;
  std::vector<MessageView> messages;
  bool more = false;
  bool offline = false;
};
constexpr auto json_record(json::tag_t<MessagePage>) {
  return json::record(
      "MessagePage",
      json::required("e2e", &MessagePage::e2e)
          .one_of(page_standings)
          .describe("Where this device stands in the conversation's group: \"waiting\" for an invitation into it, "
                    "\"removed\" from it"),
      json::required("messages", &MessagePage::messages).describe("The page's messages, oldest first"),
      json::required("more", &MessagePage::more).describe("Whether older messages remain"),
      json::required("offline", &MessagePage::offline)
          .describe("true when the server could not be reached and the page is what this device holds"));
}

// One earlier text of an edited message (messages_history).
struct MessageVersion {
  std::string at;
  std::vector<MessageRef> refs;
  std::string text;
};
constexpr auto json_record(json::tag_t<MessageVersion>) {
  return json::record("MessageVersion",
                      json::required("at", &MessageVersion::at).describe("When this version was written (RFC 3339)"),
                      json::required("refs", &MessageVersion::refs).describe("This version's references, in order"),
                      json::required("text", &MessageVersion::text).describe("This version's text"));
}

// messages_safety: without a safety number yet only user, known and verified.
struct SafetyNumber {
  std::optional<std::string> digits;
  std::optional<std::vector<std::string>> groups;
  std::optional<std::optional<std::string>> identity_pub;
  bool known = false;
  std::optional<std::string> qr_png;
  std::string user;
  bool verified = false;
};
constexpr auto json_record(json::tag_t<SafetyNumber>) {
  return json::record(
      "SafetyNumber",
      json::optional("digits", &SafetyNumber::digits).describe("The safety number, 60 digits; absent when not known"),
      json::optional("groups", &SafetyNumber::groups)
          .describe("The same digits in twelve groups of five; absent when not known"),
      json::optional("identityPub", &SafetyNumber::identity_pub)
          .describe("The person's identity key as this device has it, null when it has none; absent when not known"),
      json::required("known", &SafetyNumber::known).describe("Whether this device has the person's key, and so a safety number"),
      json::optional("qrPng", &SafetyNumber::qr_png)
          .describe("The safety code's QR image, a PNG in base64; absent when not known"),
      json::required("user", &SafetyNumber::user).describe("The person's user id, as asked"),
      json::required("verified", &SafetyNumber::verified)
          .describe("Whether this device has marked the person verified; false when not known"));
}

// messages_verify.
struct VerificationMark {
  bool verified = false;
};
constexpr auto json_record(json::tag_t<VerificationMark>) {
  return json::record("VerificationMark", json::required("verified", &VerificationMark::verified)
                                              .describe("Whether the person counts as verified after the change"));
}

}  // namespace nimbrel::app::commands::messages_answers
