#pragma once
// Held deletes: the user's answers to the deletes a pull or a push held, the settling of rows
// that no longer apply, and the held part of the copy's status. The answers take the cycle
// lock; settle_held and held_summary run under their caller's.
#include <cstdint>
#include <string_view>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// The answer to deletes held from the server.
enum class IncomingChoice { delete_here, keep_here, put_back };

// "DeleteHere", "KeepHere", "PutBack", as the log writes them.
std::string_view incoming_choice_name(IncomingChoice choice);

// Drops held rows that no longer apply: a push row whose file is back or whose path left the
// synced base, a pull row whose synced base is gone or moved to another revision; then kept
// paths with no file here. A failure while checking releases nothing.
SyncTask<void> settle_held(SyncClient& client);

// Refreshes the held part of the status; a failed read keeps the previous summary.
runtime::asio::awaitable<void> held_summary(SyncClient& client);

// Answers the held local deletes: true sends them to the server ("deleteEverywhere"), false
// brings the files back from it ("bringBack"). Gives the number of files the answer acted
// on. A refusal (403) stops it: that row and the later ones stay held. On a failure the
// records already queued are written, and no row is released.
SyncTask<std::uint64_t> answer_held_deletes(SyncClient& client, bool delete_everywhere);

// Answers the deletes held from the server. DeleteHere and KeepHere release every row;
// PutBack releases the rows it handled: when the server refuses an upload for view access,
// that row and the later ones stay held. Failures as for answer_held_deletes.
SyncTask<std::uint64_t> answer_held_incoming_deletes(SyncClient& client, IncomingChoice choice);

}  // namespace nimbrel::syncclient
