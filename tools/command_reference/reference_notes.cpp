#include "tools/command_reference/reference_notes.h"

namespace nimbrel::tools {

namespace {

constexpr AreaTitle titles[] = {
    {"prefs_get", "Application and preferences"},
    {"vaults_list", "Vaults"},
    {"fs_read", "Files"},
    {"search", "Search"},
    {"spaces_list", "Spaces and pins"},
    {"tasks_list", "Tasks"},
    {"updates_status", "Updates"},
    {"sync_status", "Sync"},
    {"sync_pause", "Local copies"},
    {"invite_peek", "Invitations and enrolment"},
    {"servers_list", "Servers"},
    {"settings_get", "Server administration"},
    {"profile_list", "Profiles"},
    {"template_list", "Vault set-up"},
    {"identity_status", "Identity and devices"},
    {"sync_answer_deletes", "Held changes"},
    {"background_get", "Background running"},
    {"capture_source", "Capture"},
    {"providers_list", "Model providers"},
    {"calendar_list", "Calendars and contacts"},
    {"signin_open", "Sign-in tools"},
    {"messages_conversations", "Messages"},
    {"notify_focus", "Notifications"},
    {"chat_start", "Assistant chat"},
};

constexpr CommandNote notes[] = {
    {.name = "app_quit",
     .headless = "refused: `unavailable` \"nothing to quit in a headless run\".",
     .answers = "an empty object once the window is asked to close."},
    {.name = "vault_pick_folder",
     .headless = "answers `{\"path\": null}` at once: there is no folder picker.",
     .answers = "`path`: the folder chosen, or null when the picker was closed."},
    {.name = "open_external",
     .headless = "prints `open: {target}` on standard output instead of opening it.",
     .answers = "an empty object."},
    {.name = "qr_scan",
     .errors = "- `unavailable` \"this device has no QR scanner; paste the text under the QR instead\""},
    {.name = "push_select", .errors = "- `unavailable` \"this device has no push\" (the desktop application has none)"},
    {.name = "push_permission",
     .errors = "- `unavailable` \"this device has no push\" (the desktop application has none)"},
    {.name = "sync_now",
     .headless = "runs the sync cycle itself and answers after it (in the window the background loop runs it "
                 "shortly after the answer); a paused copy answers its status only.",
     .answers = "the copy's sync status, as sync_status answers it."},
    {.name = "sync_answer_deletes",
     .headless = "runs a sync cycle after the answer is recorded, unless the copy is paused (in the window the "
                 "background loop runs it)."},
    {.name = "chat_send",
     .headless = "a turn on a server is followed to its end before the command answers, so that its steps are "
                 "printed as events."},
    {.name = "updates_install",
     .headless = "as in the window, except that `now` quits nothing: there is no window to quit."},
    {.name = "updates_back", .headless = "as in the window, except that nothing is restarted: there is no window."},
    {.name = "fs_read",
     .answers = "`entry` (the file's `path`, `size`, `modTime`, `hash`, `rev`, `isDir`), `mime`, and `text` for a "
                "text file that is valid UTF-8, `bytesBase64` for any other.",
     .errors = "- `not_found` \"no such file\"\n- `invalid_path` with the path rule the path breaks",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md"})"},
    {.name = "fs_write",
     .answers = "the written file's entry: `path`, `size`, `modTime`, `hash`, `rev`, `isDir`.",
     .errors = "- `conflict` \"the file changed since you read it\", details `{\"entry\": …}` with the file as it "
               "is now\n- `invalid_path` with the path rule the path breaks",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md","text":"# Today\n"})"},
    {.name = "fs_mkdir", .answers = "an empty object."},
    {.name = "fs_tree",
     .answers = "a list of entries (`path`, `size`, `modTime`, `hash`, `rev`, `isDir`), leaving out the trash and what this device may not see.",
     .example = R"({"vault":"01J0000000000000000000000V","prefix":"Notes","depth":1})"},
    {.name = "fs_delete",
     .answers = "the deleted file's entry (`path`, `size`, `modTime`, `hash`, `rev`, `isDir`).",
     .errors = "- `not_found` \"no such file\"\n- `conflict` \"the file changed since you read it\" when `parentRev` is "
               "not the file's revision"},
    {.name = "fs_rename", .answers = "the moved file's entry (`path`, `size`, `modTime`, `hash`, `rev`, `isDir`) at its new path."},
    {.name = "fs_changes",
     .answers = "`changes` (each `rev`, `op`, `path`, `fromPath` for a rename, `hash`, `size`, `at`, `origin`) and "
                "`latestRev`.",
     .example = R"({"vault":"01J0000000000000000000000V","sinceRev":0})"},
    {.name = "fs_os_path",
     .answers = "`path`: where the file lies in the vault's local copy.",
     .errors = "- `unavailable` \"this vault has no local copy\""},
    {.name = "path_check",
     .answers = "`path`: the path in its normal form.",
     .errors = "- `invalid_path` with the path rule the path breaks",
     .example = R"({"path":"Notes/Today.md"})"},
    {.name = "sync_status",
     .answers = "`state` (\"synced\", \"syncing\", \"offline\" or \"conflict\"), `conflicts`, `pending`, "
                "`appliedRev`, `readOnly`, `wipe`, `folderMissing`, `keptLocal`, and when they apply `lastOk`, "
                "`deletesHeld`, `incomingDeletesHeld` and `skipped`."},
    {.name = "search", .example = R"({"q":"meeting notes"})"},
};

}  // namespace

std::span<const AreaTitle> area_titles() { return titles; }
std::span<const CommandNote> command_notes() { return notes; }

}  // namespace nimbrel::tools
