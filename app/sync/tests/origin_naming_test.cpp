/*
 * Checks three things for each kind of change origin: its JSON form, that this JSON dumps to the
 * same text the origin gives for the journal, and the words a user sees for it. One table drives
 * all the checks, after two device names have been stored for the lookup.
 */
#include "app/sync/origin_naming.h"

#include <gtest/gtest.h>

#include "app/sync/device_names.h"

namespace nimbrel::app {
namespace {

using contracts::ChangeOrigin;
using nlohmann::json;

// Dereferences the parse result unchecked, so the text must be a valid ULID.
codec::Ulid id(const char* text) { return *codec::Ulid::parse(text); }

TEST(OriginNaming, EachKindHasItsJsonFormAndItsWords) {
  store_device_name(id("01HZX3Q7N7B0V5Y8K4W2C6M9D1"), {"alpha", "desktop"});
  store_device_name(id("01HZX3Q7N7B0V5Y8K4W2C6M9D2"), {"Firefox", "browser"});
  struct Case {
    ChangeOrigin origin;
    json form;
    OriginName name;
  };
  // The id ending in D3 was not stored, so its row meets the fallback "another device". The peer
  // row reuses the id stored as "alpha" and still expects "a peer server": device names do not
  // apply to peers.
  const Case cases[] = {
      {ChangeOrigin::device(id("01HZX3Q7N7B0V5Y8K4W2C6M9D1")), {{"device", "01HZX3Q7N7B0V5Y8K4W2C6M9D1"}},
       {"alpha", "device"}},
      {ChangeOrigin::device(id("01HZX3Q7N7B0V5Y8K4W2C6M9D2")), {{"device", "01HZX3Q7N7B0V5Y8K4W2C6M9D2"}},
       {"Firefox (browser)", "browser"}},
      {ChangeOrigin::device(id("01HZX3Q7N7B0V5Y8K4W2C6M9D3")), {{"device", "01HZX3Q7N7B0V5Y8K4W2C6M9D3"}},
       {"another device", "device"}},
      {ChangeOrigin::peer(id("01HZX3Q7N7B0V5Y8K4W2C6M9D1")), {{"peer", "01HZX3Q7N7B0V5Y8K4W2C6M9D1"}},
       {"a peer server", "peer"}},
      {ChangeOrigin::job("server:nightly"), {{"job", "server:nightly"}}, {"a server-side run for nightly", "job"}},
      {ChangeOrigin::job("cleanup"), {{"job", "cleanup"}}, {"the job \u201c" "cleanup\u201d", "job"}},
      {ChangeOrigin::replica(), "replica", {"the server's replica", "server"}},
      {ChangeOrigin::local(), "local", {"the server", "server"}},
      {ChangeOrigin::access(), "access", {"the server", "server"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_json(c.origin), c.form);
    // The same text the journal stores.
    EXPECT_EQ(origin_json(c.origin).dump(), *c.origin.journal_text());
    EXPECT_EQ(describe_origin(c.origin), c.name) << c.form;
  }
}

}  // namespace
}  // namespace nimbrel::app
