#pragma once
// Message protection: signing and MACing PublicMessages, encrypting PrivateMessages with
// the secret tree (sender data encrypted apart, a fresh reuse guard per message).
#include "platform/mls/messages.h"
#include "platform/mls/secret_tree.h"

namespace nimbrel::mls {

// Signs the content as sent in the given wire format. For a commit the caller sets
// `auth.confirmation_tag` afterwards (it depends on the signature).
MlsResult<AuthenticatedContent> sign_content(WireFormat format, FramedContent content,
                                             const SigningKey& signer,
                                             const GroupContext& context);
bool verify_content_signature(const AuthenticatedContent& content, const GroupContext& context,
                              BytesView signature_public_key);
// The same check, made ready to be done later with others (verify_signatures).
SignatureCheck content_signature_check(const AuthenticatedContent& content, const GroupContext& context,
                                       BytesView signature_public_key);

// Application data is never sent as a PublicMessage.
MlsResult<PublicMessage> to_public_message(const AuthenticatedContent& content,
                                           const GroupContext& context, BytesView membership_key);
// Checks the membership tag of a member's message and answers its content (the signature is
// the caller's to check, with the sender's key).
MlsResult<AuthenticatedContent> from_public_message(const PublicMessage& message,
                                                    const GroupContext& context,
                                                    BytesView membership_key);

MlsResult<PrivateMessage> encrypt_private_message(const AuthenticatedContent& content,
                                                  SecretTree& tree, BytesView sender_data_secret,
                                                  std::size_t padding = 0);
// Decrypts; the content's sender is the member that the sender data names. The signature
// is the caller's to check.
MlsResult<AuthenticatedContent> decrypt_private_message(const PrivateMessage& message,
                                                        SecretTree& tree,
                                                        BytesView sender_data_secret);

}  // namespace nimbrel::mls
