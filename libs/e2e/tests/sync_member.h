#pragma once
// One member device of the conversation the engine tests share, talking through the fake
// server's conversation model as the messaging commands would: its user, device, engine and
// transport, with the sync, the key-package upload, posting and editing done as the
// commands do them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/e2e/tests/e2e_fixtures.h"
#include "libs/e2e/tests/model_transport.h"
#include "platform/codec/base64.h"

namespace nimbrel::e2e::testing {

inline const std::string sync_vault = "01JVA0000000000000000000AA";
inline const std::string sync_conv = "01JC0NVERSAT10N00000000000";
inline const std::string sync_base = "/vaults/" + sync_vault + "/messages/conversations/" + sync_conv;

struct Member {
  std::string user;
  Device device;
  E2eEngine engine;
  ModelTransport transport;

  Member(fakeserver::MlsConversations& model, const std::filesystem::path& db, std::string user_id, Device d)
      : user(std::move(user_id)),
        device(std::move(d)),
        engine(open_engine(db, device)),
        transport(model, {user, device.member.cert()->device_pub, device.member.cert()->identity_pub}) {}

  std::string label() const { return member_label(device.member); }

  Result<SyncOutcome, E2eError> sync(bool manage = true) {
    return run(sync_conversation(engine, transport, sync_vault, sync_conv, manage));
  }

  // What the key-package upload of the messaging commands does.
  void upload_key_packages() {
    auto made = engine.new_key_packages();
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(engine.save_state().has_value());
    nlohmann::json list = nlohmann::json::array();
    for (const auto& kp : *made) list.push_back(codec::encode_base64url(kp));
    ASSERT_TRUE(transport.answer("POST", "/devices/me/key-packages", nlohmann::json{{"keyPackages", list}}.dump()).has_value());
  }

  // What posting (or editing, with `edits`) does: sync, encrypt, save, post, store.
  std::string post(const std::string& text, std::optional<std::string> edits = std::nullopt) {
    EXPECT_EQ(sync(), SyncOutcome::up_to_date);
    Body body{text, {}, edits};
    const std::string plain = body.serialize();
    auto sealed = engine.encrypt_message(sync_conv, crypto::as_bytes(plain));
    EXPECT_TRUE(sealed.has_value());
    EXPECT_TRUE(engine.save_state().has_value());
    nlohmann::json request = {{"ciphertext", codec::encode_base64url(*sealed)}, {"mentions", nlohmann::json::array()}};
    if (edits) {
      auto answer = transport.answer("PATCH", sync_base + "/" + *edits, request.dump());
      EXPECT_TRUE(answer.has_value());
      EXPECT_TRUE(engine.apply_edit(sync_conv, *edits, (*answer)["editedAt"].get<std::string>() + "-local",
                                    (*answer)["editedAt"].get<std::string>(), body).has_value());
      return *edits;
    }
    request["clientId"] = "c1";
    auto answer = transport.answer("POST", sync_base, request.dump());
    EXPECT_TRUE(answer.has_value());
    const std::string id = (*answer)["id"];
    EXPECT_TRUE(engine.store_message(sync_conv, id, user, (*answer)["at"].get<std::string>(), body, {}, false).has_value());
    return id;
  }

  // The texts of the conversation's page, "?" for an unreadable message.
  std::vector<std::string> texts() {
    auto page = engine.page(sync_conv, std::nullopt, 200);
    EXPECT_TRUE(page.has_value());
    std::vector<std::string> out;
    for (const auto& m : page->messages) out.push_back(m.unreadable ? "?" : m.text);
    return out;
  }
};

}  // namespace nimbrel::e2e::testing
