// Writing prefs.json: the exact layout, the order of keys, what is left out, and round trips
// that give the same bytes back.
#include <gtest/gtest.h>

#include "testing/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/prefs.h"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;

// The exact bytes a default-constructed Prefs must produce, with no newline after the last brace.
// deviceName is written as null, while sections such as syncPause, appTunnels and updateState are
// missing altogether when they hold nothing. Changing a default or the order of keys means
// changing this text too.
constexpr std::string_view default_file = R"({
  "onboarded": false,
  "theme": "dark",
  "fontSize": 16,
  "layout": "three-pane",
  "language": "en",
  "deviceName": null,
  "servers": [],
  "providers": [],
  "vaultPrefs": {},
  "freeBusy": true,
  "updates": {
    "mode": "ask",
    "channel": "stable"
  }
})";

// Every key written, every nested record with its optional members, escapes and kept keys.
constexpr std::string_view full_file = R"({
  "onboarded": true,
  "theme": "light",
  "fontSize": 14,
  "layout": "two-pane",
  "language": "de",
  "deviceName": "Büro \"Ä\" \\ /\t\n\b\f\r\u0001\u001f)" "\x7f" R"( ✓",
  "servers": [
    {
      "url": "https://a.example/",
      "serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AB",
      "name": "A",
      "username": "ann",
      "deviceId": "01HZY3B8N3M4T5V6W7X8Y9Z0AC",
      "tag": "t1",
      "profile": "p1"
    },
    {
      "url": "https://b.example",
      "serverId": "01HZY3B8N3M4T5V6W7X8Y9Z0AD",
      "name": "B",
      "username": "bob",
      "deviceId": null
    }
  ],
  "providers": [
    {
      "id": "p",
      "kind": "chat",
      "adapter": "openai",
      "baseUrl": "https://api.example/v1",
      "defaultModel": "m",
      "hasKey": true,
      "headers": {
        "X-A": "1",
        "X-B": "2"
      },
      "options": {
        "a": [
          1,
          -2,
          2.5,
          {
            "nested": null
          }
        ],
        "b": "x"
      }
    },
    {
      "id": "q",
      "kind": "embedding",
      "adapter": "anthropic",
      "defaultModel": "e",
      "hasKey": false,
      "headers": {}
    }
  ],
  "vaultPrefs": {
    "01HZY3B8N3M4T5V6W7X8Y9Z0AB": {
      "allowMyServer": true,
      "allowDevice": false
    },
    "01HZY3B8N3M4T5V6W7X8Y9Z0AE": {
      "allowMyServer": false,
      "allowDevice": true
    }
  },
  "freeBusy": false,
  "appTunnels": {
    "https://a.example/": {
      "address": "10.0.0.2",
      "serverPublicKey": "key=",
      "endpoint": "",
      "rendezvous": "rv.example:7000",
      "apiUrl": "http://10.0.0.1:8080",
      "apiPort": 65535,
      "apiHttps": true
    },
    "https://b.example": {
      "address": "10.0.0.3",
      "serverPublicKey": "k2",
      "endpoint": "b.example:51820",
      "apiPort": 0,
      "apiHttps": false
    }
  },
  "profiles": [
    {
      "id": "p1",
      "n": 0,
      "name": "Work",
      "tag": "ab12",
      "phrase": "main"
    },
    {
      "id": "p2",
      "name": "Own",
      "tag": "cd34",
      "phrase": "own"
    }
  ],
  "accountLists": {
    "main": {
      "version": 18446744073709551615,
      "hash": "",
      "cached": null
    },
    "own:p2": {
      "version": 7,
      "hash": "h",
      "cached": {
        "profiles": [],
        "schema": 1,
        "version": 7
      },
      "forgotten": [
        "server:https://c.example",
        "vault:01HZY3B8N3M4T5V6W7X8Y9Z0AF"
      ]
    }
  },
  "syncPause": {
    "until": "2030-01-02T01:04:05.000001Z"
  },
  "closeNoticeShown": true,
  "autostartDefaulted": true,
  "updates": {
    "mode": "auto",
    "channel": "testing"
  },
  "updateState": {
    "lastCheck": "2025-01-02T03:04:05.123+00:00",
    "compatible": {
      "release": {
        "version": "1.2.0",
        "channel": "stable",
        "date": "2025-01-01",
        "notes": "",
        "appSupportsServers": {
          "min": "0.9.0"
        },
        "targets": [
          {
            "target": "linux-x86_64",
            "size": 18446744073709551615,
            "sha256": "ab",
            "signature": "sig"
          }
        ]
      },
      "source": "https://a.example/"
    },
    "heldBack": {
      "release": {
        "version": "2.0.0",
        "channel": "testing",
        "date": "2025-02-01",
        "notes": "Big\nchange",
        "appSupportsServers": {
          "min": "2.0.0"
        },
        "targets": []
      },
      "source": "https://a.example/"
    },
    "heldBackBy": [
      "https://b.example"
    ],
    "announced": "2.0.0",
    "pending": {
      "version": "1.2.0",
      "target": "linux-x86_64",
      "file": "/home/u/.local/share/nimbrel/updates/nimbrel-1.2.0.bin",
      "signature": "sig",
      "notes": "n",
      "source": "https://a.example/",
      "relaunch": true
    },
    "installed": {
      "from": "1.0.0",
      "version": "1.1.0",
      "notes": ""
    },
    "previous": {
      "version": "1.0.0",
      "file": "/home/u/.local/share/nimbrel/updates/previous.bin"
    }
  },
  "Zed": [],
  "alpha": {},
  "zeta": {
    "a": 1,
    "b": [
      true
    ]
  }
})";

// A failed write is recorded as a test failure and turned into an empty string, so the caller's
// comparison fails as well instead of reading a value that is not there.
std::string serialize(const Prefs& prefs) {
  auto text = prefs.serialize();
  EXPECT_TRUE(text) << text.error().reason;
  return text ? *text : std::string();
}

// Reads the text into a Prefs and writes it again, so what comes back shows the combined effect of
// reader and writer. Input that cannot be read is recorded as a failure and gives an empty string.
std::string rewrite(std::string_view text) {
  auto prefs = Prefs::deserialize(text);
  EXPECT_TRUE(prefs) << prefs.error().message();
  return prefs ? serialize(*prefs) : std::string();
}

// Three ways to the same bytes: the member initialisers, the reader's defaults for an empty
// object, and the file read back. A default that differs between the struct and the reader breaks
// the second comparison.
TEST(PrefsWriter, DefaultRecordGivesTheDefaultFile) {
  EXPECT_EQ(serialize(Prefs{}), default_file);
  EXPECT_EQ(rewrite("{}"), default_file);
  EXPECT_EQ(rewrite(default_file), default_file);
}

// Holds because full_file is already in the form the writer gives: ids in upper case,
// syncPause.until in UTC with Z, known keys in writing order, and unknown keys by byte value, so
// "Zed" comes before "alpha". lastCheck keeps its "+00:00" because it is stored as plain text. The
// split in the deviceName literal puts in a raw 0x7f byte, which is written as it is, while U+0001
// and U+001F are escaped.
TEST(PrefsWriter, FullFileReadsAndWritesBackByteForByte) {
  EXPECT_EQ(rewrite(full_file), full_file);
}

TEST(PrefsWriter, AbsentKeysAreWrittenWithTheirDefaults) {
  std::string expected(default_file);
  // The 6 counts the quotes around dark. If the default theme changed, find would return npos and
  // replace would throw.
  expected.replace(expected.find("\"dark\""), 6, "\"light\"");
  EXPECT_EQ(rewrite(R"({"theme": "light"})"), expected);
}

TEST(PrefsWriter, UnknownKeysFollowTheKnownOnesInByteOrder) {
  // The unknown keys come first in the input and in reverse order. Sorting also applies inside a
  // kept value: {"b": 1, "a": 2} comes back with a before b. updates is the last known key here
  // because the update state is empty and left out.
  const std::string text = rewrite(R"({"zeta": {"b": 1, "a": 2}, "alpha": 1, "onboarded": true})");
  EXPECT_TRUE(text.ends_with(R"(
  "updates": {
    "mode": "ask",
    "channel": "stable"
  },
  "alpha": 1,
  "zeta": {
    "a": 2,
    "b": 1
  }
})")) << text;
  // One recorded member is enough for updateState to be written; it then stands after updates and
  // still before the unknown keys.
  const std::string after_state =
      rewrite(R"({"zeta": 0, "updateState": {"announced": "1"}, "alpha": 1})");
  EXPECT_TRUE(after_state.ends_with(R"(
  "updateState": {
    "announced": "1"
  },
  "alpha": 1,
  "zeta": 0
})")) << after_state;
}

// What comes back under one key after a read and a write; "absent" when the key is not written.
std::string written_at(std::string_view input, const char* pointer) {
  // Parsed as ordered_json because plain nlohmann::json sorts object keys, which would hide a
  // wrong order in the expected texts below.
  auto text = rewrite(input);
  const auto document = nlohmann::ordered_json::parse(text);
  const nlohmann::ordered_json::json_pointer at(pointer);
  // The contains check keeps a key written as null ("null") apart from a key not written
  // ("absent"); at() alone would throw for the second. dump() without an indent gives compact text
  // on one line.
  return document.contains(at) ? document.at(at).dump() : "absent";
}

// Times are turned into UTC and their fraction is cut to 0, 3, 6 or 9 digits: 03:04:05+02:00
// becomes 01:04:05Z, .5 becomes .500 and .000001000 becomes .000001. Unknown keys inside nested
// records are dropped, unlike those at the top level. A key repeated in a map keeps its last
// value, so tunnel "b" ends with address "3".
TEST(PrefsWriter, KeysLeftOutOrNormalisedOnWriting) {
  // Each row gives the input, a JSON pointer into the rewritten file and the compact text expected
  // there. Records given as arrays are filled by position: ["p", "chat", "x", null, "m"] sets id,
  // kind, adapter, baseUrl and defaultModel. Headers not given are left out, but an empty object
  // given for them is kept as {}; empty options are left out either way. Vault ids are put into
  // upper case before sorting, so the key ending in AB comes before the one given in lower case
  // that ends in ac.
  const struct {
    const char* input;
    const char* pointer;
    const char* expected;
  } cases[] = {
      {R"({"deviceName": null})", "/deviceName", "null"},
      {R"({"syncPause": null})", "/syncPause", "absent"},
      {R"({"syncPause": []})", "/syncPause", "{}"},
      {R"({"syncPause": {"until": "2030-01-02T03:04:05+02:00"}})", "/syncPause/until",
       R"("2030-01-02T01:04:05Z")"},
      {R"({"syncPause": {"until": "2030-01-02T01:04:05.5Z"}})", "/syncPause/until",
       R"("2030-01-02T01:04:05.500Z")"},
      {R"({"syncPause": {"until": "2030-01-02T01:04:05.000001000-00:00"}})", "/syncPause/until",
       R"("2030-01-02T01:04:05.000001Z")"},
      {R"({"syncPause": {"until": "2030-01-02T01:04:05.123456789Z"}})", "/syncPause/until",
       R"("2030-01-02T01:04:05.123456789Z")"},
      {R"({"closeNoticeShown": false, "autostartDefaulted": false})", "/closeNoticeShown",
       "absent"},
      {R"({"autostartDefaulted": false})", "/autostartDefaulted", "absent"},
      {R"({"autostartDefaulted": true})", "/autostartDefaulted", "true"},
      {R"({"appTunnels": {}, "profiles": [], "accountLists": {}})", "/appTunnels", "absent"},
      {R"({"profiles": []})", "/profiles", "absent"},
      {R"({"accountLists": {}})", "/accountLists", "absent"},
      {R"({"appTunnels": {"u": {"address": "a", "serverPublicKey": "k", "endpoint": "",
          "rendezvous": null, "apiUrl": null, "apiPort": null}}})", "/appTunnels/u",
       R"({"address":"a","serverPublicKey":"k","endpoint":"","apiHttps":false})"},
      {R"({"appTunnels": {"b": ["1", "k", "e"], "a": ["2", "k", "e"], "b": ["3", "k", "e"]}})",
       "/appTunnels", R"({"a":{"address":"2","serverPublicKey":"k","endpoint":"e","apiHttps":false},)"
                      R"("b":{"address":"3","serverPublicKey":"k","endpoint":"e","apiHttps":false}})"},
      {R"({"profiles": [{"phrase": "own", "tag": "t", "name": "n", "id": "i", "x": 1}]})",
       "/profiles", R"([{"id":"i","name":"n","tag":"t","phrase":"own"}])"},
      {R"({"accountLists": {"main": {}}})", "/accountLists/main",
       R"({"version":0,"hash":"","cached":null})"},
      {R"({"accountLists": {"main": {"cached": {"b": 1, "a": 2, "b": 3}, "forgotten": []}}})",
       "/accountLists/main", R"({"version":0,"hash":"","cached":{"a":2,"b":3}})"},
      {R"({"servers": [{"username": "u", "name": "n", "serverId": "01hzy3b8n3m4t5v6w7x8y9z0ab",
          "url": "u", "other": 1, "tag": null}]})", "/servers/0",
       R"({"url":"u","serverId":"01HZY3B8N3M4T5V6W7X8Y9Z0AB","name":"n","username":"u",)"
       R"("deviceId":null})"},
      {R"({"providers": [["p", "chat", "x", null, "m"]]})", "/providers/0",
       R"({"id":"p","kind":"chat","adapter":"x","defaultModel":"m","hasKey":false})"},
      {R"({"providers": [["p", "chat", "x", null, "m", false, null, {}]]})", "/providers/0/options",
       "absent"},
      {R"({"providers": [["p", "chat", "x", null, "m", false, {}]]})", "/providers/0/headers",
       "{}"},
      {R"({"vaultPrefs": {"01hzy3b8n3m4t5v6w7x8y9z0ac": {}, "01HZY3B8N3M4T5V6W7X8Y9Z0AB": [true]}})",
       "/vaultPrefs",
       R"({"01HZY3B8N3M4T5V6W7X8Y9Z0AB":{"allowMyServer":true,"allowDevice":true},)"
       R"("01HZY3B8N3M4T5V6W7X8Y9Z0AC":{"allowMyServer":false,"allowDevice":true}})"},
      {R"({"vaultPrefs": {}})", "/vaultPrefs", "{}"},
      {R"({"updates": {"channel": "testing"}})", "/updates", R"({"mode":"ask","channel":"testing"})"},
      {R"({"updateState": {}})", "/updateState", "absent"},
      {R"({"updateState": {"heldBackBy": [], "compatible": null}})", "/updateState", "absent"},
      {R"({"updateState": {"heldBackBy": ["https://b"]}})", "/updateState",
       R"({"heldBackBy":["https://b"]})"},
      {R"({"updateState": {"compatible": {"release": ["1", "stable", "d", "", {"min": "0"}, []],
          "source": "s"}}})", "/updateState/compatible/release",
       R"({"version":"1","channel":"stable","date":"d","notes":"","appSupportsServers":{"min":"0"},)"
       R"("targets":[]})"},
      {R"({"updateState": {"pending": {"version": "1", "target": "t", "file": "f", "signature": "s",
          "notes": "n", "source": "s", "unknown": [1]}}})", "/updateState/pending",
       R"({"version":"1","target":"t","file":"f","signature":"s","notes":"n","source":"s",)"
       R"("relaunch":false})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(written_at(c.input, c.pointer), c.expected) << c.input;
}

TEST(PrefsWriter, KeptNumbersReadBackAsTheSameValues) {
  // The two long integers are the lowest int64 and the highest uint64. Passing either through a
  // double would lose its last digits.
  const std::string text =
      rewrite(R"({"n": [0, -0, 1.0, 1e2, 0.1, -9223372036854775808, 18446744073709551615, 1e300]})");
  const auto numbers = nlohmann::json::parse(text).at("n");
  // Compares values as nlohmann prints them after a second parse, so the writer's own spelling of
  // an exponent is not fixed here. 1e2 comes back as the float 100.0, and -0 as the integer 0.
  EXPECT_EQ(numbers.dump(), "[0,0,1.0,100.0,0.1,-9223372036854775808,18446744073709551615,1e+300]");
  EXPECT_TRUE(numbers[0].is_number_integer());
  EXPECT_TRUE(numbers[2].is_number_float());
}

// The theme member decides what is written under "theme"; an entry of the same name in extra is
// skipped. Written after the known keys, it would win in parsers that keep the last duplicate.
TEST(PrefsWriter, AKnownKeyPutIntoExtraIsNotWrittenTwice) {
  Prefs prefs;
  prefs.extra["theme"] = "sneaky";
  prefs.extra["other"] = 1;
  const std::string text = serialize(prefs);
  EXPECT_EQ(text.find("sneaky"), std::string::npos);
  EXPECT_NE(text.find(R"("other": 1)"), std::string::npos);
}

TEST(PrefsWriter, PathsThatAreNotUtf8CannotBeWritten) {
  Prefs prefs;
  // 0xff cannot occur anywhere in UTF-8. The write must fail as a whole with the path's own
  // reason, not replace the byte.
  prefs.update_state.previous = Previous{"1.0.0", std::filesystem::path("/tmp/\xff.bin")};
  auto text = prefs.serialize();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().reason, "path contains invalid UTF-8 characters");
  // Cleared so that the next failure can only come from pending, whose file is a lone 0xc3, a lead
  // byte with no continuation byte after it.
  prefs.update_state.previous.reset();
  prefs.update_state.pending = Pending{"1", "t", "\xc3", "s", "n", "s", false};
  EXPECT_FALSE(prefs.serialize());
}

// Python's json module writes the same layout (indent 2, ": ", "," at line ends, UTF-8 kept,
// the same escapes): an independent check of the writer's bytes.
std::optional<std::string> python_rewrite(const std::string& text) {
  // An empty result means that python3 is missing, which the caller turns into a skip.
  if (!nimbrel::testing::program_available("python3")) return std::nullopt;
  // Bytes go in and out through the buffer objects and are decoded explicitly, so Python's locale
  // and newline handling cannot alter them. Python integers have no size limit, so
  // 18446744073709551615 survives.
  return nimbrel::testing::program_output(
      {"python3", "-c",
       "import json,sys; sys.stdout.buffer.write(json.dumps(json.loads(sys.stdin.buffer.read()"
       ".decode('utf-8')), indent=2, ensure_ascii=False).encode())"},
      {.input = text});
}

TEST(PrefsWriter, LayoutMatchesPythonsJsonModule) {
  for (const std::string_view file : {default_file, full_file}) {
    // Python gets the writer's own output, so key order and values already agree and a difference
    // points to layout, escapes or number spelling.
    const std::string written = rewrite(file);
    const auto python = python_rewrite(written);
    if (!python) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(written, *python);
  }
}

}  // namespace
}  // namespace nimbrel::app
