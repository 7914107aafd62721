#include "libs/contracts/key_labels.h"

namespace nimbrel::contracts {

namespace {

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

std::string device_key_label(std::string_view server_id) { return joined({"device", server_id}); }

std::string server_identity_key_label(std::string_view server_id) {
  return joined({identity_key_label, server_id});
}

std::string profile_seed_label(std::uint64_t number) { return "profile/" + std::to_string(number); }

std::string link_secret_label(std::string_view code, std::string_view ephemeral_pub) {
  return joined({"link/", code, "/", ephemeral_pub});
}

std::string login_text(std::string_view nonce) { return joined({login_label, nonce}); }

std::string rekey_text(std::string_view user_id, std::string_view new_identity_pub) {
  return joined({rekey_label, user_id, "\n", new_identity_pub});
}

std::string qr_approval_text(std::string_view code) { return joined({qr_label, "\n", code}); }

}  // namespace nimbrel::contracts
