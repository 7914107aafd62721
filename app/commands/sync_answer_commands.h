#pragma once
// The user's answers to a copy that waits for them: held deletes (delete everywhere, bring
// back, delete here, keep here, put back) and a copy folder gone missing (download it again,
// point the copy at where it went, or stop syncing it here).
#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/sync_args.h"
#include "app/errors/shell_error.h"
#include "app/sync/sync_status.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// Answers with the copy's status after the answer: in a headless run after one more cycle,
// in the desktop right away (its background loop is asked for the cycle).
asio::awaitable<Result<SyncStatusView, ShellError>> sync_answer_deletes(SharedState state,
                                                                        sync_args::AnswerDeletesArgs args);
// Starts from the vault's registry entry, so it also answers for a copy that is not open.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_answer_folder(SharedState state,
                                                                       sync_args::AnswerFolderArgs args);

CommandRows sync_answer_command_rows() noexcept;

}  // namespace nimbrel::app::commands
