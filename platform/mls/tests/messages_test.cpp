// Wire structures: every object of the shared message vectors decodes and re-encodes
// byte for byte; transcript hashes follow from a decoded commit.
#include <gtest/gtest.h>

#include "platform/mls/messages.h"
#include "platform/mls/tests/vectors.h"

namespace nimbrel::mls {
namespace {

using testing::hex;
using testing::load_vectors;
using testing::unhex;


// Vector bytes are decoded and encoded again, and the result must equal the input, so a field that
// is lost, reordered or written in another length form shows up. Types with their own decode go
// through expect_struct_round_trip, while bare proposal bodies go through
// expect_proposal_round_trip, which is told the type. Further tests tie decoded messages to their
// wire formats, refuse damaged input, and walk the transcript hash chain across one commit.
template <class T>
void expect_struct_round_trip(const nlohmann::json& value, const char* field) {
  const Bytes in = unhex(value);
  auto decoded = decode<T>(in);
  ASSERT_TRUE(decoded.has_value()) << field << ": " << decoded.error().reason;
  EXPECT_EQ(hex(encode(*decoded)), hex(in)) << field;
}

void expect_proposal_round_trip(const nlohmann::json& value, std::uint16_t type,
                                const char* field) {
  const Bytes in = unhex(value);
  // The vector holds the body without a type in front, so the caller's type picks the reader and
  // is checked against type() afterwards.
  auto decoded = decode_all(in, [&](Reader& r) { return Proposal::read_body(type, r); });
  ASSERT_TRUE(decoded.has_value()) << field << ": " << decoded.error().reason;
  EXPECT_EQ(decoded->type(), type);
  Writer w;
  // write_body is the counterpart of read_body and leaves the type out too, so the bytes can be
  // compared directly with the vector.
  decoded->write_body(w);
  EXPECT_EQ(hex(w.data()), hex(in)) << field;
}

TEST(MlsMessages, VectorsDecodeAndReencode) {
  for (const auto& t : load_vectors("messages.json")) {
    for (const char* field : {"mls_welcome", "mls_group_info", "mls_key_package",
                              "public_message_application", "public_message_proposal",
                              "public_message_commit", "private_message"}) {
      // The field name goes along so that a failure tells which of the seven messages broke.
      expect_struct_round_trip<MlsMessage>(t[field], field);
    }
    {
      const Bytes in = unhex(t["ratchet_tree"]);
      // The tree is a list of optional nodes with its own reader and writer, so it does not go
      // through the template above.
      auto tree = decode_all(in, read_ratchet_tree);
      ASSERT_TRUE(tree.has_value()) << tree.error().reason;
      Writer w;
      write_ratchet_tree(w, *tree);
      EXPECT_EQ(hex(w.data()), hex(in));
    }
    expect_struct_round_trip<GroupSecrets>(t["group_secrets"], "group_secrets");
    expect_struct_round_trip<Commit>(t["commit"], "commit");
    expect_proposal_round_trip(t["add_proposal"], proposal_type::add, "add");
    expect_proposal_round_trip(t["update_proposal"], proposal_type::update, "update");
    expect_proposal_round_trip(t["remove_proposal"], proposal_type::remove, "remove");
    expect_proposal_round_trip(t["pre_shared_key_proposal"], proposal_type::psk, "psk");
    expect_proposal_round_trip(t["re_init_proposal"], proposal_type::reinit, "reinit");
    expect_proposal_round_trip(t["external_init_proposal"], proposal_type::external_init,
                               "external_init");
    expect_proposal_round_trip(t["group_context_extensions_proposal"],
                               proposal_type::group_context_extensions, "gce");
  }
}

TEST(MlsMessages, WireFormatsAreTheDecodedKinds) {
  const auto t = load_vectors("messages.json")[0];
  // One public message is enough here: the wire format tells how content is framed, not whether it
  // is a proposal, a commit or application data.
  const std::pair<const char*, WireFormat> cases[] = {
      {"mls_welcome", WireFormat::welcome},
      {"mls_group_info", WireFormat::group_info},
      {"mls_key_package", WireFormat::key_package},
      {"public_message_commit", WireFormat::public_message},
      {"private_message", WireFormat::private_message},
  };
  for (const auto& [field, format] : cases) {
    auto m = decode<MlsMessage>(unhex(t[field]));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->wire_format(), format) << field;
  }
}

TEST(MlsMessages, TruncatedOrExtendedMessagesAreRefused) {
  const Bytes whole = unhex(load_vectors("messages.json")[0]["mls_key_package"]);
  // Cuts at 0, 7, 14 and so on, staying below the full size, so empty input is covered and the
  // complete message is not among the cuts.
  for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
    EXPECT_FALSE(decode<MlsMessage>(BytesView(whole).first(cut)).has_value()) << cut;
  }
  Bytes longer = whole;
  // The message in front is still complete, so this is refused only because decoding insists on
  // using up its input.
  longer.push_back(0);
  auto extended = decode<MlsMessage>(longer);
  ASSERT_FALSE(extended.has_value());
  EXPECT_EQ(extended.error().reason, "trailing data");
  Bytes wrong_version = whole;
  // The version is a 16-bit big-endian number at the very front, so this turns 00 01 into 00 02.
  wrong_version[1] = 2;
  EXPECT_EQ(decode<MlsMessage>(wrong_version).error().reason, "unsupported protocol version");
}

TEST(MlsTranscriptHashes, MatchVectors) {
  for (const auto& t : load_vectors("transcript-hashes.json")) {
    auto content = decode<AuthenticatedContent>(unhex(t["authenticated_content"]));
    ASSERT_TRUE(content.has_value()) << content.error().reason;
    // Only commits enter the transcript and carry a confirmation tag, so the steps below make
    // sense for no other content.
    ASSERT_EQ(content->content.content_type(), ContentType::commit);
    // The chain runs from the old interim hash and the commit to the new confirmed hash, and from
    // there with the tag to the new interim hash.
    const Bytes confirmed = confirmed_transcript_hash(unhex(t["interim_transcript_hash_before"]),
                                                      content->confirmed_transcript_input());
    EXPECT_EQ(hex(confirmed), t["confirmed_transcript_hash_after"].get<std::string>());
    // The tag is a MAC over the hash just computed, so it cannot be part of that hash's input.
    EXPECT_EQ(hex(mac(unhex(t["confirmation_key"]), confirmed)),
              hex(content->auth.confirmation_tag));
    // This step brings the tag into the chain, so the next commit's hash depends on it as well.
    EXPECT_EQ(hex(interim_transcript_hash(confirmed, content->auth.confirmation_tag)),
              t["interim_transcript_hash_after"].get<std::string>());
  }
}

}  // namespace
}  // namespace nimbrel::mls
