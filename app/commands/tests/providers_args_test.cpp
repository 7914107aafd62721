/*
 * Pins how JSON arguments become the records of the provider commands, and the failure texts when
 * they do not. The first test feeds a table to `check_all`, where a case names either the record
 * to expect or the text of the refusal. The second covers the contents of `provider`, which the
 * first leaves as raw JSON: they go through `read_given`, which drops unusable values instead of
 * refusing them.
 */
#include "app/commands/providers_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace providers_args;
using test::decodes;
using test::fails;

// `server` leads every record, so a lone array element is the server, never the id.
TEST(ProvidersArgRecords, ServerComesFirst) {
  // The length in a refusal is the index of the first required element that is missing, not the
  // size of the array. `[]` and `["p"]` both report 1: `server` may be absent, so the gap is `id`
  // at index 1, while `[null, "p"]` gets as far as `provider` at index 2. `provider` must be
  // present but may be null.
  test::check_all({
      decodes(R"({"id": "p", "provider": null})",
              PutArgs{.id = "p", .provider = nlohmann::json(nullptr)}),
      decodes(R"([null, "p", {"kind": "openai", "apiKey": "k"}])",
              PutArgs{.id = "p", .provider = {{"kind", "openai"}, {"apiKey", "k"}}}),
      decodes(R"(["https://s", "p", 3])", PutArgs{"https://s", "p", 3}),
      fails<PutArgs>(R"({"id": "p"})", "missing field `provider`"),
      fails<PutArgs>(R"({"provider": {}})", "missing field `id`"),
      fails<PutArgs>(R"([])", "invalid length 1, expected struct PutArgs with 3 elements"),
      fails<PutArgs>(R"(["p"])", "invalid length 1, expected struct PutArgs with 3 elements"),
      fails<PutArgs>(R"([null])", "invalid length 1, expected struct PutArgs with 3 elements"),
      fails<PutArgs>(R"([null, "p"])", "invalid length 2, expected struct PutArgs with 3 elements"),

      decodes(R"({"id": "p"})", IdArgs{.id = "p"}),
      decodes(R"([null, "p"])", IdArgs{.id = "p"}),
      decodes(R"({"server": "https://s", "id": "p"})", IdArgs{"https://s", "p"}),
      fails<IdArgs>(R"(["p"])", "invalid length 1, expected struct IdArgs with 2 elements"),
      fails<IdArgs>(R"([])", "invalid length 1, expected struct IdArgs with 2 elements"),
      fails<IdArgs>(R"({"server": 1, "id": "p"})", "invalid type: integer `1`, expected a string"),

      decodes(R"({})", ListArgs{}),
      decodes(R"([])", ListArgs{}),
      decodes(R"([null])", ListArgs{}),
      decodes(R"({"server": "https://s"})", ListArgs{"https://s"}),
      fails<ListArgs>(R"(["s", "x"])", "invalid length 2, expected fewer elements in array"),
      fails<ListArgs>(R"(false)", "invalid type: boolean `false`, expected struct ListArgs"),
  });
}

// A provider of this device is read key by key as the command always read it: a key of another
// type is absent, and the headers count only when every value is a string.
TEST(ProvidersArgRecords, SettingsReadEachKeyOnlyWhenOfItsType) {
  using Headers = std::map<std::string, std::string>;
  // Absent and empty stay apart: an `apiKey` of "" and `headers` of {} are kept as given, while
  // one numeric header discards the whole map, "a" included. Key names match by case.
  const struct {
    const char* given;
    ProviderSettings read;
  } cases[] = {
      {R"({"kind": "chat", "adapter": "anthropic", "baseUrl": "https://m", "defaultModel": "x", "apiKey": "k",
           "headers": {"a": "1"}, "options": {"t": 0.5}})",
       {"chat", "anthropic", "https://m", "x", "k", Headers{{"a", "1"}}, nlohmann::json{{"t", 0.5}}}},
      {R"({"kind": 3, "adapter": null, "baseUrl": ["u"], "apiKey": "", "headers": {}, "options": []})",
       {.api_key = "", .headers = Headers{}}},
      {R"({"headers": {"a": "1", "b": 2}, "options": "o"})", {}},
      {R"({"Kind": "chat", "apikey": "k"})", {}},
      {"null", {}},
      {R"(["chat"])", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contracts::read_given<ProviderSettings>(nlohmann::json::parse(c.given)), c.read) << c.given;
  }
}

}  // namespace
}  // namespace nimbrel::app::commands
