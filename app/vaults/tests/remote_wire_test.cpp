#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/remote/remote_files.h"
#include "app/remote/remote_read.h"
#include "app/vaults/tests/remote_fixture.h"

namespace nimbrel::app::testing {
namespace {

struct RemoteWire : RemoteFixture {
  // Each request as it went out: method, path and query as sent, every header line but the
  // host's (its port changes), and the body. The vault's id reads "{vault}", the session's
  // token "{token}".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      std::string line = r.method + " " + r.raw_path + (r.raw_query.empty() ? "" : "?" + r.raw_query);
      for (const auto& [name, value] : r.headers) {
        if (name == "Host" || name == "host") continue;
        line += " | " + name + ": " + (value == "Bearer " + token ? "Bearer {token}" : value);
      }
      if (!r.body.empty()) line += " | " + r.body;
      for (std::size_t at; (at = line.find(vault_text)) != std::string::npos;) line.replace(at, vault_text.size(), "{vault}");
      out.push_back(line);
    }
    return out;
  }
};

// The requests of a vault without a copy here, byte for byte as the server's API takes them.
TEST_F(RemoteWire, EachCallSendsItsRoute) {
  start();
  const auto a = put("Notes/a.md", "alpha");
  const std::string beta = "beta";
  auto written = wait(remote_write_file(state, server.url(), vault, "Notes/b é.md", {beta.begin(), beta.end()}, 0));
  ASSERT_TRUE(written) << written.error().message();
  auto read = wait(remote_read_file(state, server.url(), vault, "Notes/b é.md", 1024));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(wait(remote_rename(state, server.url(), vault, "Notes/b é.md", "Notes/c.md", written->rev)));
  ASSERT_TRUE(wait(remote_rename(state, server.url(), vault, "Notes/c.md", "Notes/d.md", std::nullopt)));
  ASSERT_TRUE(wait(remote_delete_file(state, server.url(), vault, "Notes/d.md", std::nullopt)));
  ASSERT_TRUE(wait(remote_delete_file(state, server.url(), vault, "Notes/a.md", a.rev)));
  ASSERT_TRUE(wait(remote_tree(state, server.url(), vault, "")));
  ASSERT_TRUE(wait(remote_changes(state, server.url(), vault, 3)));
  const std::string hash = "c607f0e66519ff41d34c1c8e2e312228c3cc358c0a5b75cef4b22cf8ed3875db";
  const std::string auth = " | Accept: */* | Authorization: Bearer {token}";
  const std::string json = " | Content-Type: application/json";
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "POST /api/v1/vaults/{vault}/chunks/missing" + auth + json + " | Content-Length: 79 | " +
                            R"({"hashes":[")" + hash + R"("]})",
                        "PUT /api/v1/vaults/{vault}/chunks/" + hash + auth +
                            " | content-type: application/octet-stream | Content-Length: 4 | beta",
                        "PUT /api/v1/vaults/{vault}/files/Notes/b%20%C3%A9.md" + auth + " | x-hash: " + hash + json +
                            " | x-parent-rev: 0 | Content-Length: 97 | " + R"({"chunks":[{"hash":")" + hash +
                            R"(","size":4}]})",
                        "GET /api/v1/vaults/{vault}/files/Notes/b%20%C3%A9.md" + auth,
                        "GET /api/v1/vaults/{vault}/chunks/" + hash + auth,
                        "POST /api/v1/vaults/{vault}/rename" + auth + json + " | Content-Length: 70 | " +
                            R"({"from":"Notes/b é.md","parentRev":2,"relink":true,"to":"Notes/c.md"})",
                        "POST /api/v1/vaults/{vault}/rename" + auth + json + " | Content-Length: 53 | " +
                            R"({"from":"Notes/c.md","relink":true,"to":"Notes/d.md"})",
                        "DELETE /api/v1/vaults/{vault}/files/Notes/d.md" + auth,
                        "DELETE /api/v1/vaults/{vault}/files/Notes/a.md" + auth + " | x-parent-rev: 1",
                        "GET /api/v1/vaults/{vault}/manifest?sinceRev=0" + auth,
                        "GET /api/v1/vaults/{vault}/manifest?sinceRev=3" + auth,
                    }));
}

}  // namespace
}  // namespace nimbrel::app::testing
