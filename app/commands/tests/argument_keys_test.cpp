// Every argument key of the command table is typed, as the front end's contract types it:
// a value the schema says nothing of reaches the front end as `unknown`.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/capture/capture_args.h"
#include "app/chat/chat_args.h"
#include "app/commands/app_args.h"
#include "app/commands/args.h"
#include "app/commands/command_table.h"
#include "app/commands/messages_args.h"
#include "app/commands/providers_args.h"
#include "app/commands/spaces_args.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;

// {} (any value), or a list of such.
bool untyped(const Json& schema) {
  if (!schema.is_object()) return true;
  if (schema.value("type", "") == "array") return untyped(schema.value("items", Json::object()));
  return !schema.contains("type") && !schema.contains("anyOf") && !schema.contains("enum");
}

TEST(ArgumentKeys, OnlyFreeDocumentsAreUntyped) {
  std::set<std::string> found;
  command_table().for_each([&](const CommandRow& row) {
    ASSERT_NE(row.arguments, nullptr) << row.name;
    const Json properties = row.arguments().value("properties", Json::object());
    for (const auto& [key, value] : properties.items()) {
      if (untyped(value)) found.insert(std::string(row.name) + "." + key);
    }
  });
  // The server's settings are a document the server keeps as it is given.
  const std::set<std::string> free = {"settings_put.settings"};
  EXPECT_EQ(found, free);
}

// The argument `get` finds in what Args decodes from the arguments.
template <class Args, class Get>
std::function<Result<Json, std::string>(const Json&)> taken(Get get) {
  return [get](const Json& args) -> Result<Json, std::string> {
    auto decoded = deserialize<Args>(args);
    if (!decoded) return fail(decoded.error());
    return Json(get(*decoded));
  };
}

// The keys that a record describes are still taken whole, whatever the value: the commands
// judge it, and a key they do not know is dropped or kept by them, never refused here.
TEST(ArgumentKeys, DescribedValuesAreTakenAsGiven) {
  struct Key {
    const char* name;
    const char* around;  // the other arguments, "@" where the value goes
    std::function<Result<Json, std::string>(const Json&)> taken;  // the value as decoded
  };
  const Key keys[] = {
      {"capture_save.item", R"({"vault": "v", "item": @})",
       taken<capture::capture_args::SaveArgs>([](const capture::capture_args::SaveArgs& a) { return a.item; })},
      {"capture_chat.item", R"({"item": @})",
       taken<capture::capture_args::ChatArgs>([](const capture::capture_args::ChatArgs& a) { return a.item; })},
      {"messages_post.refs", R"({"vault": "v", "conversation": "c", "clientId": "k", "refs": [@]})",
       taken<messages_args::PostArgs>([](const messages_args::PostArgs& a) { return a.refs.at(0); })},
      {"messages_edit.refs", R"({"vault": "v", "conversation": "c", "message": "m", "refs": [@]})",
       taken<messages_args::EditArgs>([](const messages_args::EditArgs& a) { return a.refs.value().at(0); })},
      {"pins_put.pins", R"({"pins": @})",
       taken<spaces_args::PinsArgs>([](const spaces_args::PinsArgs& a) { return a.pins; })},
      {"spaces_put.spaces", R"({"spaces": [@]})",
       taken<spaces_args::SpacesArgs>([](const spaces_args::SpacesArgs& a) { return a.spaces.at(0); })},
      {"prefs_put.prefs", R"({"prefs": @})",
       taken<app_args::PrefsArgs>([](const app_args::PrefsArgs& a) { return a.prefs; })},
      {"chat_send.attachments", R"({"conversation": "c", "text": "t", "attachments": [@]})",
       taken<chat::chat_args::SendArgs>([](const chat::chat_args::SendArgs& a) { return a.attachments.at(0); })},
      {"providers_put.provider", R"({"id": "p", "provider": @})",
       taken<providers_args::PutArgs>([](const providers_args::PutArgs& a) { return a.provider; })},
  };
  // Of the right shape, with keys misspelt or of another type, or no object at all.
  const char* values[] = {
      R"({"kind": "task", "vault": "V", "path": "a.md", "line": 3, "uid": "u"})",
      R"({"kind": 3, "Path": "a.md", "line": "3", "uid": 5, "vault": {"x": 1}, "note": null})",
      R"({"name": "w", "vaults": ["V"], "builtIn": true, "colour": "red"})",
      R"({"pinned": "a.md", "favourites": []})",
      R"({"theme": 3, "fontSize": -1, "Theme": "red", "sidebar": {"width": 3}})",
      R"({"text": ["t"], "url": null, "kind": "file"})",
      R"({"upload": 4, "vault": "V", "path": ["a.md"]})",
      R"({"adapter": "anthropic", "apiKey": "", "headers": {"x": 1}, "options": [], "baseUrl": null})",
      "{}", "null", "7", R"("text")", "[1, {}]",
  };
  for (const Key& key : keys) {
    for (const char* value : values) {
      std::string text = key.around;
      text.replace(text.find('@'), 1, value);
      const auto got = key.taken(Json::parse(text));
      ASSERT_TRUE(got) << key.name << " " << value << ": " << got.error();
      EXPECT_EQ(*got, Json::parse(value)) << key.name;
    }
  }
}

}  // namespace
}  // namespace nimbrel::app::commands
