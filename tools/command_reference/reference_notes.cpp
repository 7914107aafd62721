/*
 * Holds the hand-written prose of a command reference as three constant tables and hands each one
 * out as a read-only span. The tables refer to one another by value and not by position: an area
 * title names a command that has a row in the notes, and a note's `shares` mask combines the same
 * constants that tag the shared error texts. An error family met by many commands is therefore
 * worded once and pulled in by flag, while `errors` carries what is particular to one command.
 * Nothing here runs, formats or cross-checks the text, so a command renamed in one table has to be
 * renamed in the others by hand.
 */
#include "tools/command_reference/reference_notes.h"

namespace nimbrel::tools {

namespace {

// Each row pairs a command name with a heading, and that command is the first one of the matching
// group in `notes`. For example, sync_status and sync_now stand under "Sync", and sync_pause then
// begins "Local copies", which also takes in sync_dismiss_conflicts and sync_restore_view_only.
// Putting a new command at the head of a group means changing the name here too, or the title
// stays tied to what is now the second command. The rows do not follow the order of `notes`
// throughout: "Model providers" comes before "Calendars and contacts" here but after "Messages"
// there, so match rows by name, never by index.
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

// Each row is a flag, a heading and a Markdown body, given by position. A note picks rows by
// or-ing flags: fs_read has `vault_errors | path_errors | server_errors`, which selects the first,
// third and fifth rows and leaves out the copy and write errors. This works only while each flag
// keeps bits of its own. Adjacent literals are joined with nothing between them, so each bullet
// but the last needs its own "\n", and the server text needs "\n\n" to part its opening sentence
// from the list. Names in braces, such as {vault}, are plain text that nothing here fills in.
constexpr SharedErrors shared[] = {
    {vault_errors, "Vault errors",
     "- `bad_request` \"not a vault id: {vault}\" for a `vault` that is no vault id\n"
     "- `not_found` \"no vault {vault}\" for a vault this device does not know (vaults_list lists those it knows)\n"
     "- `unavailable` \"the local copy could not be opened: …\" (or the open's own reason when it is unavailable "
     "already, such as a full disk) when this device's copy of the vault failed to open: nothing is sent to the "
     "server in its place"},
    {copy_errors, "Local copy errors",
     "- `unavailable` \"this vault has no local copy\": the command works on the copy kept on this device "
     "(vault_add_copy makes one)"},
    {path_errors, "Path errors",
     "- `invalid_path` with the path rule the path breaks (path_check tells it beforehand)\n"
     "- `not_found` \"no file {path}\" for a path this device may not see"},
    {edit_errors, "Write errors",
     "- `forbidden` \"this vault is read-only for you\" when your role in the vault is view\n"
     "- `conflict` \"the file changed since you read it\" when a file changed under the command"},
    {server_errors, "Server errors",
     "A vault without a local copy is read and written on its server, so its commands can also meet these.\n\n"
     "- `bad_request` \"a server URL starts with http:// or https://\" for a `server` or `url` that is none\n"
     "- `unauthorized` \"no session on {server}\" when this device is not logged in there (server_login)\n"
     "- `unavailable` \"the server cannot be reached: …\"\n"
     "- `unavailable` \"the server's answer is nested too deeply\"\n"
     "- what the server refuses with, passed on as it sends it (its `code`, `message` and `details`), or the "
     "code of its HTTP status with \"the server answered {status}\""},
};

// Designated initializers must follow the members' declaration order, so keep to name, headless,
// answers, errors, example, shares. A member left out takes its default: app_info gives a name
// alone. Examples are raw strings, so the "\n" in fs_write's example stays a backslash and an n, a
// valid JSON escape, whereas "\n" in `errors` is a real line break between bullets. A raw string
// ends at the first `)"`, so an example containing that pair needs a custom delimiter. The flags
// cannot express a condition: providers_put, providers_test and providers_delete meet the server
// errors only with `server`, so their `errors` say so in words.
constexpr CommandNote notes[] = {
    // Application and preferences
    {.name = "prefs_get",
     .answers = "the preferences: the appearance settings, and every other key the front end stored with prefs_put."},
    {.name = "prefs_put",
     .answers = "the preferences after the merge, as prefs_get answers them.",
     .errors = "- `bad_request` \"prefs must be an object\"",
     .example = R"({"prefs":{"theme":"dark","fontSize":15}})"},
    {.name = "app_info"},
    {.name = "qr_scan",
     .answers = "nothing: the desktop application has no scanner.",
     .errors = "- `unavailable` \"this device has no QR scanner; paste the text under the QR instead\""},
    {.name = "notify",
     .headless = "prints `notification: {title}: {body}` on standard output instead of showing it.",
     .answers = "an empty object.",
     .errors = "- `bad_request` \"open must be a nimbrel:// link\"\n"
               "- `internal` \"notification: …\" when the desktop could not show it",
     .example = R"({"title":"Sync","body":"Notes is up to date","open":"nimbrel://vault/01J0000000000000000000000V"})"},
    {.name = "open_external",
     .headless = "prints `open: {target}` on standard output instead of opening it (after the same check).",
     .answers = "an empty object.",
     .errors = "- `bad_request` \"open: only http, https and mailto links and files in your vaults can be opened\"\n"
               "- `internal` \"open: …\" when the system could not open it",
     .example = R"({"target":"https://example.org/manual"})"},

    // Vaults
    {.name = "vaults_list",
     .answers = "a list of vaults, in the registry's order. The servers are asked first; one that cannot be reached "
                "leaves its vaults as last known."},
    {.name = "vault_create",
     .answers = "the new vault, as vaults_list lists it (`mode` \"remote\": it has no local copy yet).",
     .errors = "- `bad_request` \"no vault template named {template}\"\n"
               "- `internal` \"the server returned no vault id\"",
     .example = R"({"name":"Notes","server":"https://notes.example.org","template":"second-brain"})",
     .shares = server_errors},
    {.name = "vault_add_copy",
     .answers = "the vault, as vaults_list lists it, with `mode` \"copy\" and `localPath`. It runs the copy's "
                "first sync cycle before it answers; when that cycle fails, the copy is kept and `firstSyncError` says "
                "why. A vault that already has a copy is answered as it is.",
     .errors = "- `bad_request` \"that folder does not exist\"\n"
               "- `bad_request` \"that folder holds another vault ({name})\"\n"
               "- `bad_request` \"that folder overlaps another copy or the application's data\" (also a folder inside any "
               "program's data folder, or holding one)\n"
               "- `not_found` \"no session on {server}\" when the vault's server is not among this device's servers",
     .example = R"({"vault":"01J0000000000000000000000V","path":"/home/ada/Notes"})",
     .shares = vault_errors},
    {.name = "vault_forget",
     .answers = "nothing, once the local copy is let go: the copy closes, a copy in the application's own "
                "folder goes to its trash (a folder you chose keeps its files), and its index and sync state are "
                "deleted. The vault stays in the list, without a copy (`mode` \"remote\").",
     .shares = vault_errors},
    {.name = "vault_sharing",
     .answers = "the vault's members and invitations, as its server lists them; keys the server adds are kept.",
     .shares = vault_errors | server_errors},
    {.name = "vault_invite",
     .answers = "the server's invitation, with the `mode` and `role` asked for; keys the server adds are kept.",
     .errors = "- `internal` \"the server's invite did not parse\"",
     .example = R"({"vault":"01J0000000000000000000000V","mode":"member","role":"edit"})",
     .shares = vault_errors | server_errors},
    {.name = "vault_member_set",
     .answers = "nothing. Role \"none\" removes the member.",
     .errors = "- `bad_request` \"not a user id: {user}\" for \".\" or \"..\"",
     .example = R"({"vault":"01J0000000000000000000000V","user":"grace","role":"view"})",
     .shares = vault_errors | server_errors},
    {.name = "vault_member_server_set",
     .answers = "nothing. Turning it on asks your own server (the first you enrolled on) to keep a copy "
                "of the vault; turning it off only changes this device's record.",
     .errors = "- `not_found` \"this device is not enrolled on a server of its own\"\n"
               "- `bad_request` \"the vault already lives on your server\"",
     .example = R"({"vault":"01J0000000000000000000000V","enabled":true})",
     .shares = vault_errors | server_errors},
    {.name = "vault_pick_folder",
     .headless = "answers `{\"path\": null}` at once: there is no folder picker.",
     .answers = "the folder chosen in the desktop's folder picker.",
     .errors = "- `internal` \"folder picker closed\" when the window went away meanwhile"},

    // Files
    {.name = "fs_read",
     .errors = "- `not_found` \"no such file\"\n- `bad_request` \"the file is too large to read here\"",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md"})",
     .shares = vault_errors | path_errors | server_errors},
    {.name = "fs_write",
     .answers = "the written file's entry. With neither `text` nor `bytesBase64` the file is written empty. On a copy "
                "whose disk ignores case (`foldsCase` in `vaults_list`), a new path that differs only in case from "
                "a file there names that file: the entry is that file's, at its own name.",
     .errors = "- `conflict` \"the file changed since you read it\", details `{\"entry\": …}` with the file as it "
               "is now\n- `conflict` \"“gamma.md” cannot stand beside “Gamma.md” on this disk, which ignores case\" "
               "when `parentRev` is given and the path meets another file's name on such a disk; nothing is "
               "written\n- `bad_request` \"not base64\"\n- `bad_request` \"the content is larger than 256 MiB\"",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md","text":"# Today\n"})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},
    {.name = "fs_mkdir",
     .answers = "an empty object. The folder is kept by an empty \".keep\" file in it; a folder that already "
                "exists in the local copy is left as it is.",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Projects/Garden"})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},
    {.name = "fs_tree",
     .answers = "the entries under the prefix, leaving out the trash and what this device may not see.",
     .example = R"({"vault":"01J0000000000000000000000V","prefix":"Notes","depth":1})",
     .shares = vault_errors | path_errors | server_errors},
    {.name = "fs_delete",
     .answers = "the deleted file's entry.",
     .errors = "- `not_found` \"no such file\"\n- `conflict` \"the file changed since you read it\" when `parentRev` is "
               "not the file's revision",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Old.md","parentRev":4})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},
    {.name = "fs_rename",
     .answers = "the moved file's entry at its new path. In a local copy the links to it in the vault's pages are "
                "rewritten to the new path. A change of case only (`Notes.md` to `notes.md`) is a rename on a disk "
                "that ignores case too.",
     .errors = "- `not_found` \"no such file\"\n- `conflict` \"the file changed since you read it\" when `parentRev` is "
               "not the file's revision\n- `conflict` \"“Daily/Garden.md” exists already\", details `{\"entry\": …}`, "
               "when something is at the new path (or, on a disk that ignores case, \"“PLAN.md” cannot stand beside "
               "“plan.md” on this disk, which ignores case\"); nothing is moved",
     .example = R"({"vault":"01J0000000000000000000000V","from":"Notes/Today.md","to":"Journal/2026-12-19.md"})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},
    {.name = "fs_changes",
     .answers = "a page of the vault's change journal. A local copy answers at most `limit` changes (500 when "
                "absent); a vault without one answers the server's manifest.",
     .example = R"({"vault":"01J0000000000000000000000V","sinceRev":0})",
     .shares = vault_errors | server_errors},
    {.name = "fs_os_path",
     .answers = "where the file lies in the vault's local copy; the file need not exist.",
     .errors = "- `unavailable` \"this vault has no local copy\"",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md"})",
     .shares = vault_errors | path_errors},
    {.name = "path_check",
     .errors = "- `invalid_path` with the path rule the path breaks",
     .example = R"({"path":"Notes/Today.md"})"},

    // Search
    {.name = "search",
     .answers = "a list of hits, best first, at most `limit` (20 when absent). Vaults without a local copy are "
                "searched on their server; one that fails is left out without a word.",
     .errors = "- `not_found` \"no space {space}\"\n- `bad_request` \"search query: …\"",
     .example = R"({"q":"meeting notes","space":"Personal","limit":10})"},

    // Spaces and pins
    {.name = "spaces_list",
     .answers = "a list of spaces: first the built-in ones (one per vault, then \"Personal\" with the vaults you "
                "own and \"All\"), then the stored ones, each as the front end stored it. They are kept in "
                "\".nimbrel/spaces.yaml\" of your first own vault with a local copy, else in the application's "
                "data folder."},
    {.name = "spaces_put",
     .answers = "the spaces after the write, as spaces_list answers them. Built-in spaces in the list are not "
                "stored.",
     .example = R"({"spaces":[{"name":"Work","vaults":["01J0000000000000000000000V"],"model":"auto"}]})",
     .shares = edit_errors},
    {.name = "pins_get",
     .answers = "the pins stored, kept beside the spaces."},
    {.name = "pins_put",
     .answers = "the pins stored, their items kept as given (other keys are dropped, a value that is no list becomes "
                "an empty one).",
     .example = R"({"pins":{"favorites":["Notes/Today.md"],"pinned":[]}})",
     .shares = edit_errors},

    // Tasks
    {.name = "tasks_list",
     .answers = "a list of tasks, in order. Vaults without a local copy are asked on their server; one that fails is "
                "left out.",
     .errors = "- `invalid_path` for a `folder` that breaks a path rule",
     .example = R"({"state":"open","tag":"garden","limit":20})"},
    {.name = "task_set",
     .answers = "whether the task changed, and its page's entry.",
     .errors = "- `conflict` \"this task changed\" when the line is not `text` (the task's `raw` line) or the page "
               "changed meanwhile\n- `bad_request` \"not a text file\"\n- `bad_request` \"no to-do in this file\" for a "
               "calendar file without one\n- `bad_request` with the file's path as its text, for a file that is neither a "
               "page (.md) nor a calendar to-do",
     .example = R"({"vault":"01J0000000000000000000000V","path":"Notes/Today.md","line":2,"text":"- [ ] Water the tomatoes #garden","done":true})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},

    // Updates
    {.name = "updates_status",
     .answers = "the update settings and what is known of releases. After an update that could not start (it "
                "ended or stayed silent at its first start, and the version it replaced was put back), "
                "`notStarted` says so, and that release is not offered again."},
    {.name = "updates_check",
     .answers = "the status after asking the servers for releases, as updates_status answers it.",
     .shares = server_errors},
    {.name = "updates_set",
     .answers = "nothing. Mode \"off\" also forgets the release found and what held it back.",
     .example = R"({"mode":"ask","channel":"stable"})"},
    {.name = "updates_install",
     .headless = "as in the window, except that `now` quits nothing: there is no window to quit.",
     .answers = "nothing, once the release is downloaded and checked; an `update` event of kind "
                "\"ready\" (or \"failed\") follows. It is put in place when the application quits, and its "
                "first start is watched: one that does not come up is replaced by the version it replaced.",
     .errors = "- `bad_request` \"updates are off (Settings → About)\"\n"
               "- `bad_request` \"this install is not updated by the app: {instruction}\"\n"
               "- `conflict` \"held back by {servers}; install with force to update anyway (that server stops "
               "syncing until it updates)\"\n"
               "- `bad_request` \"no update is available\"\n"
               "- `bad_request` \"release {version} refused: …\" or \"release {version} has no {target}\"\n"
               "- `unavailable` \"download cut short: …\" when the server's answer broke off or stalled",
     .example = R"({"now":false})",
     .shares = server_errors},
    {.name = "updates_back",
     .headless = "as in the window, except that nothing is restarted: there is no window.",
     .answers = "nothing, once the previous version is back in place.",
     .errors = "- `bad_request` \"no previous version is kept on this device\"\n"
               "- `unavailable` \"going back is available for the AppImage; reinstall the older version here\""},

    // Sync
    {.name = "sync_status",
     .answers = "the copy's sync status.",
     .errors = "- `unavailable` \"the copy is paused: …\" when the copy's folder is missing",
     .shares = vault_errors | copy_errors},
    {.name = "sync_now",
     .headless = "runs the sync cycle itself and answers after it (in the window the background loop runs it "
                 "shortly after the answer); a paused copy answers its status only.",
     .answers = "the copy's sync status.",
     .errors = "- `unavailable` \"the copy is paused: …\" when the copy's folder is missing\n"
               "- headless, the cycle's failure: `unavailable` \"the server cannot be reached: …\", `unauthorized`, "
               "`not_found` \"the local copy was wiped on the server's order\"",
     .shares = vault_errors | copy_errors},

    // Local copies
    {.name = "sync_pause",
     .answers = "the copy's sync status after it was closed and opened again paused (or running).",
     .errors = "- `unavailable` \"the copy is paused: …\" when the copy's folder is missing",
     .example = R"({"vault":"01J0000000000000000000000V","paused":true})",
     .shares = vault_errors | copy_errors},
    {.name = "sync_dismiss_conflicts",
     .answers = "the copy's sync status once its conflicts are forgotten; the conflict copies stay in the vault "
                "as ordinary files.",
     .shares = vault_errors | copy_errors},
    {.name = "sync_restore_view_only",
     .answers = "the copy's sync status once the files changed on this device are moved to the application's "
                "trash and the server's version is fetched again.",
     .errors = "- `bad_request` \"this copy can sync its changes; there is nothing to restore\"",
     .shares = vault_errors | copy_errors | server_errors},

    // Invitations and enrolment
    {.name = "invite_peek",
     .answers = "the invitation as the server describes it, its keys the server's. Nothing is accepted and no "
                "log-in is needed.",
     .errors = "- `bad_request` \"not an enrollment or invite link\"\n"
               "- `bad_request` \"that is an enrollment link, not an invite\"\n"
               "- `bad_request` \"the join link lacks a server or a token\"\n"
               "- `bad_request` \"the link has no token\"\n"
               "- `bad_request` \"the link's token is percent-encoded\"\n"
               "- `unavailable` \"the server's answer is not an invitation\"",
     .example = R"({"link":"https://notes.example.org/join/6f1c2d"})",
     .shares = server_errors},
    {.name = "server_enroll",
     .answers = "the server's summary, once the device is enrolled (an enrolment link) or has joined (an invite "
                "link) and is logged in.",
     .errors = "- `not_found` \"create or restore an identity first\"\n"
               "- `bad_request` \"an enrollment link needs a username\"\n"
               "- `not_found` \"no profile {profile}\"\n"
               "- `conflict` \"this device already holds an account on {server} as {who}; one account per server "
               "on a device for now\"\n"
               "- `bad_request` \"not an enrollment or invite link\"",
     .example = R"({"link":"http://127.0.0.1:8799/enroll/t","username":"ada"})",
     .shares = server_errors},
    {.name = "server_login",
     .answers = "the server's summary. A known server is logged in to again with its profile; another with "
                "`profile` (absent: the main one).",
     .errors = "- `not_found` \"no profile {profile}\"",
     .example = R"({"url":"https://notes.example.org"})",
     .shares = server_errors},

    // Servers
    {.name = "servers_list",
     .answers = "a list of the servers' summaries, in the order of the settings."},
    {.name = "app_tunnel_status",
     .answers = "a list of tunnel reports, one per server (or only `server`'s).",
     .errors = "- `not_found` \"not enrolled on {server}\"\n"
               "- `bad_request` \"a server URL starts with http:// or https://\""},
    {.name = "server_remove",
     .answers = "nothing, once the session is ended (on the server when it can be reached), its token and "
                "tunnel settings are gone and its vaults' copies are closed and dropped from the list.",
     .errors = "- `bad_request` \"a server URL starts with http:// or https://\"",
     .example = R"({"url":"https://notes.example.org"})"},
    {.name = "devices_list",
     .answers = "the server's list of the account's devices, as it sent it.",
     .example = R"({"server":"https://notes.example.org"})",
     .shares = server_errors},
    {.name = "device_revoke",
     .answers = "nothing, once the server has revoked the device.",
     .errors = "- `bad_request` \"not a valid device id: {device}\"",
     .example = R"({"server":"https://notes.example.org","device":"01J0000000000000000000000D"})",
     .shares = server_errors},
    {.name = "dav_token",
     .answers = "a new calendar and contacts (DAV) password for the device, as the server sent it.",
     .errors = "- `bad_request` \"not a valid device id: {device}\"",
     .example = R"({"server":"https://notes.example.org","device":"01J0000000000000000000000D"})",
     .shares = server_errors},

    // Server administration
    {.name = "settings_get",
     .answers = "the server's settings, as it sends them: its own document, any JSON value, which the device "
                "does not read.",
     .example = R"({"server":"https://notes.example.org"})",
     .shares = server_errors},
    {.name = "settings_put",
     .answers = "the settings the server keeps after the change, as settings_get answers them. `settings` is "
                "stored as given: its keys are the server's.",
     .example = R"({"server":"https://notes.example.org","settings":{"name":"Home server"}})",
     .shares = server_errors},
    {.name = "groups_list",
     .answers = "the server's groups, as it sends them: each is the server's own value, which the device does "
                "not read.",
     .example = R"({"server":"https://notes.example.org"})",
     .shares = server_errors},
    {.name = "grants_list",
     .answers = "the vault's grants, as its server sends them.",
     .shares = vault_errors | server_errors},
    {.name = "tunnel_status",
     .answers = "the server's own tunnel and its peers, as it sends them (not this device's tunnel: "
                "app_tunnel_status).",
     .example = R"({"server":"https://notes.example.org"})",
     .shares = server_errors},
    {.name = "tunnel_peer_add",
     .answers = "the peer added, as the server sent it.",
     .errors = "- `bad_request` \"kind is device or server\"\n- `bad_request` \"not a valid peer id: {id}\"",
     .example = R"({"server":"https://notes.example.org","kind":"device","id":"laptop"})",
     .shares = server_errors},
    {.name = "tunnel_peer_remove",
     .answers = "nothing, once the server has removed the peer.",
     .errors = "- `bad_request` \"not a valid peer id: {id}\"",
     .example = R"({"server":"https://notes.example.org","id":"laptop"})",
     .shares = server_errors},
    {.name = "jobs_list",
     .answers = "the vault's jobs, as its server sends them.",
     .shares = vault_errors | server_errors},
    {.name = "job_run",
     .answers = "the run the server queued, as it sent it; its progress comes as job events.",
     .errors = "- `bad_request` \"not a valid job name: {name}\"",
     .example = R"({"vault":"01J0000000000000000000000V","name":"ingest"})",
     .shares = vault_errors | server_errors},
    {.name = "run_get",
     .answers = "the run, as the server sends it.",
     .errors = "- `bad_request` \"not a valid run id: {runId}\"",
     .example = R"({"vault":"01J0000000000000000000000V","runId":"01J0000000000000000000000R"})",
     .shares = vault_errors | server_errors},
    {.name = "rules_get",
     .answers = "the rule set's text.",
     .errors = "- `bad_request` \"not a rule set: {name}\" (the sets are system, ingest, delegated, brief, lint, "
               "chat and index)",
     .example = R"({"vault":"01J0000000000000000000000V","name":"chat"})",
     .shares = vault_errors | server_errors},
    {.name = "rules_put",
     .answers = "nothing, once the server has stored the text.",
     .errors = "- `bad_request` \"not a rule set: {name}\" (the sets are system, ingest, delegated, brief, lint, "
               "chat and index)",
     .example = R"({"vault":"01J0000000000000000000000V","name":"chat","text":"Answer in English.\n"})",
     .shares = vault_errors | server_errors},

    // Profiles
    {.name = "profile_list",
     .answers = "a list of this device's profiles."},
    {.name = "profile_create",
     .answers = "the new profile, and its recovery phrase when it has one of its own.",
     .errors = "- `bad_request` \"a profile needs a name\"\n"
               "- `bad_request` \"a profile name has no spaces, @ or /, and at most 64 characters\"\n"
               "- `not_found` \"create or restore an identity first\"\n"
               "- `not_found` \"this device has no main phrase to make a profile from\"",
     .example = R"({"name":"work","phrase":"main"})"},
    {.name = "profile_phrase",
     .answers = "the recovery phrase the profile's identity comes from.",
     .errors = "- `not_found` \"no profile {id}\"\n- `not_found` \"that phrase is not on this device\"",
     .example = R"({"id":"01J0000000000000000000000P"})"},
    {.name = "profile_remove",
     .answers = "nothing, once the profile's accounts are logged out and forgotten, their copies closed and "
                "their application data deleted, and its phrase removed from the keychain when no profile needs it "
                "any more.",
     .errors = "- `not_found` \"no profile {id}\"\n"
               "- `bad_request` \"confirm the recovery phrase first: without it, a removed profile cannot come "
               "back\"",
     .example = R"({"id":"01J0000000000000000000000P"})"},
    {.name = "identity_reset",
     .answers = "nothing, once the identity's phrases and the profiles are gone from this device.",
     .errors = "- `conflict` \"this identity already has an account on a server; remove its profiles in Settings "
               "→ Profiles instead\""},

    // Vault set-up
    {.name = "template_list",
     .answers = "a list of the built-in vault templates, the empty one first."},
    {.name = "hardware_info",
     .answers = "what this machine has to run models with."},
    {.name = "device_link_fingerprint",
     .answers = "the fingerprint to compare with the one the other device shows.",
     .errors = "- `bad_request` \"not a device link QR\"",
     .example = R"({"payload":"nimbrel://link?server=https%3A%2F%2Fnotes.example.org&code=K7Q2&ephemeralPub=…"})",
     .shares = server_errors},

    // Identity and devices
    {.name = "identity_status", .answers = "whether this device holds an identity."},
    {.name = "identity_create",
     .answers = "the new identity's recovery phrase and its main profile.",
     .errors = "- `conflict` \"this device already holds an identity\"\n"
               "- `bad_request` \"a profile name has no spaces, @ or /, and at most 64 characters\"",
     .example = R"({"deviceName":"Laptop"})"},
    {.name = "identity_phrase",
     .answers = "the main identity's recovery phrase.",
     .errors = "- `not_found` \"no identity on this device\""},
    {.name = "identity_restore",
     .answers = "what the restore found and did. When no account list is found, nothing is kept unless "
                "`keepAnyway` is given.",
     .errors = "- `bad_request` \"that is not a valid 24-word recovery phrase\" (a word not in the list, or a "
               "checksum that fails)\n"
               "- `bad_request` \"a recovery phrase has 24 words\" (a valid shorter phrase)\n"
               "- `conflict` \"this device already holds a different main phrase\"",
     .example = R"({"phrase":"<the 24 words>","deviceName":"Phone","server":"http://127.0.0.1:8799"})",
     .shares = server_errors},
    {.name = "qr_login_approve",
     .answers = "once the browser's sign-in is approved there with this device's key.",
     .errors = "- `bad_request` \"not a sign-in QR\"\n- `not_found` \"this device is not enrolled on {server}\"",
     .example = R"({"payload":"https://notes.example.org/qr-login?server=https%3A%2F%2Fnotes.example.org&code=Q4TZ"})",
     .shares = server_errors},
    {.name = "device_link_start",
     .headless = "the link is held by the running process only, so device_link_poll and device_link_approve "
                 "in a later run answer \"no link in progress with that code\".",
     .answers = "the link opened, with its QR code.",
     .errors = "- `not_found` \"no session on {server}\"",
     .example = R"({"server":"https://notes.example.org"})",
     .shares = server_errors},
    {.name = "device_link_poll",
     .answers = "once the new device has scanned the link; it waits for that up to five minutes.",
     .errors = "- `not_found` \"no link in progress with that code\"\n"
               "- `not_found` \"no device scanned the link in time\"",
     .example = R"({"code":"7TPSP59CS4"})",
     .shares = server_errors},
    {.name = "device_link_approve",
     .answers = "nothing, once the identity, the accounts and the message history are sealed for the new "
                "device and handed to the server.",
     .errors = "- `not_found` \"no link in progress with that code\"\n"
               "- `conflict` \"the fingerprint does not match the device that scanned\", details `{\"fingerprint\": "
               "…}` with the expected one\n"
               "- `not_found` \"no identity on this device\"\n"
               "- `not_found` \"no device scanned the link in time\"",
     .example = R"({"code":"7TPSP59CS4","fingerprint":"9f3c2a1b7d4e5f60"})",
     .shares = server_errors},
    {.name = "device_link_scan",
     .answers = "once the other device approved; it waits for that up to five minutes. A server whose log-in fails "
                "is left out.",
     .errors = "- `bad_request` \"not a device link QR\"\n"
               "- `not_found` \"the device link was not approved in time\"\n"
               "- `unauthorized` \"the sealed identity does not open\"\n"
               "- `conflict` \"this device already holds a different main phrase\"",
     .example = R"({"payload":"nimbrel://link?server=https%3A%2F%2Fnotes.example.org&code=K7Q2&ephemeralPub=…","deviceName":"Phone"})",
     .shares = server_errors},

    // Held changes
    {.name = "sync_answer_deletes",
     .headless = "runs a sync cycle after the answer is recorded, unless the copy is paused (in the window the "
                 "background loop runs it).",
     .answers = "the copy's sync status after the answer. \"deleteEverywhere\" and \"bringBack\" answer deletions "
                "held on this device; \"deleteHere\", \"keepHere\" and \"putBack\" answer those held from the server.",
     .errors = "- `bad_request` \"unknown choice {choice}: deleteEverywhere, bringBack, deleteHere, keepHere or "
               "putBack\"",
     .example = R"({"vault":"01J0000000000000000000000V","choice":"bringBack"})",
     .shares = vault_errors | copy_errors},
    {.name = "sync_answer_folder",
     .answers = "the copy's sync status: \"download\" makes the folder again and fetches the vault into it, "
                "\"relocate\" opens the copy at `path`, \"stop\" lets go of the copy as vault_forget does (then "
                "the status of a copy that no longer syncs).",
     .errors = "- `bad_request` \"this vault has no local copy\"\n"
               "- `bad_request` \"relocate needs the folder's new path\"\n"
               "- `bad_request` \"that folder holds no copy of this vault (no .nimbrel/vault.yaml)\"\n"
               "- `bad_request` \"that folder holds another vault ({name})\"\n"
               "- `bad_request` \"unknown choice {choice}: download, relocate or stop\"",
     .example = R"({"vault":"01J0000000000000000000000V","choice":"relocate","path":"/media/usb/Notes"})",
     .shares = vault_errors},

    // Background running
    {.name = "background_get",
     .answers = "the background state."},
    {.name = "background_pause",
     .answers = "the background state after the change.",
     .errors = "- `bad_request` \"minutes must be at least 1\"",
     .example = R"({"paused":true,"minutes":60})"},
    {.name = "background_autostart",
     .headless = "refused: `unavailable` \"start at login needs the desktop app\".",
     .answers = "the background state after the change.",
     .errors = "- `unavailable` \"start at login is not available here\""},
    {.name = "app_quit",
     .headless = "refused: `unavailable` \"nothing to quit in a headless run\".",
     .answers = "an empty object once the window is asked to close."},

    // Capture
    {.name = "capture_source",
     .answers = "the new source page.",
     .errors = "- `bad_request` \"an item is text, url or file, not {kind}\"\n"
               "- `bad_request` \"a url item needs a url\"\n"
               "- `bad_request` \"a file item needs a path\"\n"
               "- `bad_request` \"a file item must come from the shell's intake\"\n"
               "- `bad_request` \"only a regular file can be captured\"\n"
               "- `bad_request` \"the file is too large to capture here\"",
     .example = R"({"vault":"01J0000000000000000000000V","item":{"kind":"url","url":"https://example.org/article"},"keep":"copy"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "capture_save",
     .answers = "where the capture was saved.",
     .errors = "- `bad_request` \"an area is one folder name\"\n"
               "- `bad_request` \"a file item needs a path\"\n"
               "- `bad_request` \"a file item must come from the shell's intake\"",
     .example = R"({"vault":"01J0000000000000000000000V","item":{"kind":"text","text":"Call the plumber"}})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "import_run",
     .answers = "the import's report. A file already in the vault with other content is not overwritten: it is "
                "listed in `failed`.",
     .errors = "- `bad_request` \"unknown import source {source}\"\n"
               "- `bad_request` \"an import needs a vault\" (only a dry run may go without one)\n"
               "- `bad_request` \"keep a local copy of that vault first; imports write into the copy and sync "
               "from there\"\n"
               "- `bad_request` \"that folder does not exist\"",
     .example = R"({"source":"folder","path":"/home/ada/old-notes","vault":"01J0000000000000000000000V","dryRun":true})",
     .shares = vault_errors},

    // Calendars and contacts
    {.name = "calendar_list", .answers = "a list of the calendars in the vaults with a local copy."},
    {.name = "addressbook_list", .answers = "a list of the address books in the vaults with a local copy."},
    {.name = "calendar_events",
     .answers = "a list of occurrences in the range, in time order; a repeating event gives one row per "
                "occurrence. Vaults without a local copy are asked on their server (its rows as it sends them, "
                "with `vault` set); one that fails is left out.",
     .errors = "- `bad_request` \"bad time {text}: RFC 3339, or YYYY-MM-DD for all-day\"",
     .example = R"({"from":"2026-12-01","to":"2027-01-01"})"},
    {.name = "calendar_put",
     .answers = "the event's first occurrence, as calendar_events lists it (a vault without a local copy: the "
                "server's answer). The event's fields are `summary`, "
                "`start`, `end`, `allDay`, `rrule`, `location`, `description`, `alarms` and, for a new event, "
                "`calendar`; an event with that id is edited in place, else a new file is made in that calendar.",
     .errors = "- `bad_request` \"calendar object: …\" for a time or field that does not read\n"
               "- `bad_request` \"alarms must be a list\", \"an alarm needs an integer triggerMinutes\"\n"
               "- `bad_request` \"“Busy” is the name of the free/busy calendar; choose another name\"\n"
               "- `bad_request` \"not a collection id: {calendar}\"\n"
               "- `invalid_path` \"empty segment\" for a new event without `calendar`\n"
               "- `bad_request` \"not an event id: {id}\" (a vault without a local copy)",
     .example = R"({"vault":"01J0000000000000000000000V","id":"dentist-2026-12-22","event":{"calendar":"Personal","summary":"Dentist","start":"2026-12-22T09:30:00Z","end":"2026-12-22T10:00:00Z"}})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "calendar_delete",
     .answers = "nothing (an empty object), once the event's file is deleted.",
     .errors = "- `not_found` \"no event {id}\"\n- `bad_request` \"not an event id: {id}\" (a vault without a local copy)",
     .example = R"({"vault":"01J0000000000000000000000V","id":"dentist-2026-12-22"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "contacts_list",
     .answers = "a list of contacts. Vaults without a local copy are asked on their server (its rows as it sends "
                "them, with `vault` set); one that fails is left out.",
     .example = R"({"q":"Lovelace"})"},
    {.name = "contacts_put",
     .answers = "the contact, as contacts_list lists it (a vault without a local copy: the server's answer). The "
                "contact's fields are `fn`, `emails` and `phones` "
                "(required; [] for none), `org`, `note`, `photoUri`, `categories`, `page` and, for a new contact, "
                "`book`, the address book it goes into.",
     .errors = "- `bad_request` \"fn is required\"\n"
               "- `bad_request` \"emails is required (use [] to clear it)\", the same for `phones`\n"
               "- `bad_request` \"contact: …\"\n"
               "- `bad_request` \"not a collection id: {book}\"\n"
               "- `invalid_path` \"empty segment\" for a new contact without `book`\n"
               "- `bad_request` \"not a contact id: {id}\" (a vault without a local copy)",
     .example = R"({"vault":"01J0000000000000000000000V","id":"ada-lovelace","contact":{"book":"Contacts","fn":"Ada Lovelace","emails":["ada@example.org"],"phones":[]}})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "contacts_delete",
     .answers = "nothing (an empty object), once the contact's file is deleted.",
     .errors = "- `not_found` \"no contact {id}\"\n- `bad_request` \"not a contact id: {id}\" (a vault without a local copy)",
     .example = R"({"vault":"01J0000000000000000000000V","id":"ada-lovelace"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "contacts_import",
     .answers = "how many cards were imported; a vault without a local copy answers what its server answers.",
     .errors = "- `bad_request` \"“{book}” is not an address book name\"",
     .example = R"({"vault":"01J0000000000000000000000V","book":"Contacts","text":"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nEND:VCARD\r\n"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "calendar_create",
     .answers = "the new calendar (`color` only when one was given).",
     .errors = "- `bad_request` \"give it a name\"\n"
               "- `bad_request` \"“Busy” is the name of the free/busy calendar; choose another name\"\n"
               "- `bad_request` \"“{name}” cannot be a folder name\"\n"
               "- `conflict` \"this vault already has one named “{name}”\"",
     .example = R"({"vault":"01J0000000000000000000000V","name":"Garden","color":"#2e8b57"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "addressbook_create",
     .answers = "the new address book.",
     .errors = "- `bad_request` \"give it a name\"\n"
               "- `bad_request` \"“{name}” cannot be a folder name\"\n"
               "- `conflict` \"this vault already has one named “{name}”\"",
     .example = R"({"vault":"01J0000000000000000000000V","name":"Family"})",
     .shares = vault_errors | edit_errors | server_errors},
    {.name = "calendar_update",
     .answers = "the calendar after the change.",
     .errors = "- `bad_request` \"no calendar “{id}”\"\n"
               "- `bad_request` \"the free/busy calendar cannot be renamed\"\n"
               "- `bad_request` \"“{color}” is not a color; use #rrggbb\"\n"
               "- `bad_request` \"give it a name\"\n"
               "- `bad_request` \"“Busy” is the name of the free/busy calendar; choose another name\"\n"
               "- `conflict` \"this vault already has a calendar named “{name}”\"",
     .example = R"({"vault":"01J0000000000000000000000V","id":"Garden","displayName":"Garden and orchard"})",
     .shares = vault_errors | edit_errors | server_errors},

    // Sign-in tools
    {.name = "signin_open",
     .headless = "the session lives only as long as the run, so signin_write and the other sign-in commands "
                 "in a later run answer \"no such sign-in session\".",
     .answers = "the terminal session opened with the provider's sign-in tool on the server. What the tool "
                "prints comes as `signin` events (kind \"output\" with `dataBase64`, \"url\" with a link to open, "
                "\"exit\" at the end).",
     .errors = "- `bad_request` \"invalid provider id: {id}\"",
     .example = R"({"server":"https://notes.example.org","id":"assistant","cols":80,"rows":24})",
     .shares = server_errors},
    {.name = "signin_write",
     .answers = "nothing, once the input is queued for the tool.",
     .errors = "- `bad_request` \"dataBase64 is not base64\"\n- `not_found` \"no such sign-in session\"\n"
               "- `not_found` \"the sign-in session has ended\"",
     .example = R"({"session":"01J0000000000000000000000S","dataBase64":"eQo="})"},
    {.name = "signin_code",
     .answers = "nothing, once the code is queued for the tool.",
     .errors = "- `bad_request` \"that is not a sign-in code\" (empty, control characters or over 4096 bytes)\n"
               "- `not_found` \"no such sign-in session\"\n- `not_found` \"the sign-in session has ended\"",
     .example = R"({"session":"01J0000000000000000000000S","code":"4F7K-9QPL"})"},
    {.name = "signin_resize",
     .answers = "nothing, once the new size is queued for the tool.",
     .errors = "- `bad_request` \"a terminal has at least one column and row\"\n"
               "- `not_found` \"no such sign-in session\"\n- `not_found` \"the sign-in session has ended\"",
     .example = R"({"session":"01J0000000000000000000000S","cols":100,"rows":30})"},
    {.name = "signin_close",
     .answers = "nothing, also when the session has already ended."},
    {.name = "signin_callback",
     .answers = "what the tool answered the callback address handed to it.",
     .errors = "- `bad_request` \"that address has no sign-in code\"\n"
               "- `not_found` \"no such sign-in session\"\n- `not_found` \"the sign-in session has ended\"\n"
               "- `unavailable` \"the sign-in tool did not answer in time\"",
     .example = R"({"session":"01J0000000000000000000000S","query":"code=abc123&state=xyz"})"},
    {.name = "signin_end",
     .answers = "nothing, once the server has ended the provider's sign-in.",
     .errors = "- `bad_request` \"invalid provider id: {id}\"",
     .example = R"({"server":"https://notes.example.org","id":"assistant"})",
     .shares = server_errors},

    // Messages
    {.name = "messages_conversations",
     .answers = "the server's list of the vault's conversations, as it sends it.",
     .shares = vault_errors | server_errors},
    {.name = "messages_people",
     .answers = "the server's list of the people one can write to in the vault, as it sends it.",
     .shares = vault_errors | server_errors},
    {.name = "messages_direct",
     .answers = "the server's answer: the direct conversation with that person (made when there was none).",
     .example = R"({"vault":"01J0000000000000000000000V","user":"grace@01J00000000000000000000SRV"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_page",
     .answers = "one page of the conversation's messages. The newest page is synced with the server first.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `bad_request` \"not a message id: {before}\"\n"
               "- `forbidden` \"you are not in this conversation\"\n"
               "- `forbidden`, `conflict` or `bad_request` from the messaging engine",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","limit":50})",
     .shares = vault_errors | server_errors},
    {.name = "messages_post",
     .answers = "the message as this device keeps it.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `forbidden`, `conflict` or `bad_request` from the messaging engine",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","text":"See you at ten","clientId":"c-1"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_edit",
     .answers = "the message after the edit.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `bad_request` \"not a message id: {message}\"\n"
               "- `not_found` \"no such message\"\n"
               "- `forbidden` \"you can edit only your own messages\"\n"
               "- `forbidden`, `conflict` or `bad_request` from the messaging engine",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","message":"01J0000000000000000000000M","text":"See you at eleven"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_delete",
     .answers = "an empty object once the server has deleted the message: one's own, or any as an admin of the room.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `bad_request` \"not a message id: {message}\"\n"
               "- `not_found` \"no such message\"\n"
               "- `forbidden` \"you can delete only your own messages\"",
     .shares = vault_errors | server_errors},
    {.name = "messages_history",
     .answers = "a list of the message's versions, oldest first.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `bad_request` \"not a message id: {message}\"\n"
               "- `not_found` \"no such message\" (a deleted message)",
     .shares = vault_errors | server_errors},
    {.name = "messages_read",
     .answers = "an empty object once the server has the read mark.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n"
               "- `bad_request` \"not a message id: {upTo}\"\n"
               "- `not_found` \"no such message\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","upTo":"01J0000000000000000000000M"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_mute",
     .answers = "an empty object once the server has the change.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","muted":true})",
     .shares = vault_errors | server_errors},
    {.name = "messages_mode_set",
     .answers = "an empty object once the server has the vault's new messaging mode.",
     .errors = "- `bad_request` \"mode is e2e or records\"",
     .example = R"({"vault":"01J0000000000000000000000V","mode":"e2e"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_create",
     .answers = "the server's answer: the new room.",
     .example = R"({"vault":"01J0000000000000000000000V","title":"Garden club","members":["grace@01J00000000000000000000SRV"]})",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_rename",
     .answers = "an empty object once the server has the new title.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n- `bad_request` \"give it a name\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","title":"Orchard club"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_delete",
     .answers = "an empty object once the server has deleted the room.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_add",
     .answers = "an empty object once the server has added the members.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","users":["grace@01J00000000000000000000SRV"]})",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_role",
     .answers = "an empty object once the server has the member's new role.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n- `bad_request` \"not a user id: {user}\"\n"
               "- `bad_request` \"role is admin or member\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","user":"grace@01J00000000000000000000SRV","role":"admin"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_room_remove",
     .answers = "an empty object once the server has removed the member.",
     .errors = "- `bad_request` \"not a conversation id: {conversation}\"\n- `bad_request` \"not a user id: {user}\"",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C","user":"grace@01J00000000000000000000SRV"})",
     .shares = vault_errors | server_errors},
    {.name = "messages_safety",
     .answers = "the person's safety number as this device sees it.",
     .errors = "- `bad_request` \"not a user id: {user}\"\n- `not_found` \"no account on {server}\"",
     .example = R"({"vault":"01J0000000000000000000000V","user":"grace@01J00000000000000000000SRV"})",
     .shares = vault_errors},
    {.name = "messages_verify",
     .answers = "the person's mark after the change. With `scanned` the scanned code must match.",
     .errors = "- `bad_request` \"not a user id: {user}\"\n- `not_found` \"no account on {server}\"\n"
               "- `not_found` \"this device has not seen that person's key yet: open a conversation with them "
               "first\"\n"
               "- `not_found` \"no safety number for that person yet\"\n"
               "- `bad_request` \"that QR code is not a Nimbrel safety code\"\n"
               "- `conflict` \"the codes don't match: one of you has a different key for the other\"",
     .example = R"({"vault":"01J0000000000000000000000V","user":"grace@01J00000000000000000000SRV","verified":true})",
     .shares = vault_errors},
    {.name = "messages_verified",
     .answers = "a list of the user ids this device has marked verified.",
     .shares = vault_errors},

    // Model providers
    {.name = "providers_list",
     .answers = "without `server`, this device's providers (an API key is never answered). With `server`, the "
                "server's list as it sends it."},
    {.name = "providers_put",
     .answers = "the provider as providers_list lists it (with `server`: the server's answer). The provider's keys "
                "are `kind` (absent: \"chat\"), `adapter` (absent: \"openai\"), `baseUrl`, `defaultModel`, "
                "`headers`, `options` and `apiKey`: a key given goes to the keychain (\"\" removes it), an absent "
                "one is kept. `baseUrl` may end in the API's version (\"/v1\", as most endpoints give it) or stop "
                "before it: the routes below it are reached once either way.",
     .errors = "- `bad_request` \"invalid provider id: {id}\"\n"
               "- `bad_request` with what the endpoint settings lack\n"
               "- with `server`: `bad_request` \"not a provider id: {id}\" and the server errors",
     .example = R"({"id":"local","provider":{"adapter":"openai","baseUrl":"http://127.0.0.1:11434/v1","defaultModel":"llama3.2"}})"},
    {.name = "providers_test",
     .answers = "how the one-shot test call went. With `server`, the server's answer.",
     .errors = "- `not_found` \"no provider {id}\"\n"
               "- with `server`: `bad_request` \"not a provider id: {id}\" and the server errors",
     .example = R"({"id":"local"})"},
    {.name = "providers_delete",
     .answers = "nothing (an empty object), once the provider and its key are gone (with `server`: from the server).",
     .errors = "- `bad_request` \"invalid provider id: {id}\"\n"
               "- with `server`: `bad_request` \"not a provider id: {id}\" and the server errors",
     .example = R"({"id":"local"})"},
    {.name = "providers_logout",
     .answers = "nothing (an empty object), once the server's provider has signed out.",
     .errors = "- `bad_request` \"only a server's claude-code provider signs out\" without `server`\n"
               "- `bad_request` \"not a provider id: {id}\"",
     .example = R"({"id":"assistant","server":"https://notes.example.org"})",
     .shares = server_errors},

    // Notifications
    {.name = "notify_focus",
     .answers = "an empty object. While a conversation is in view its new messages are not notified; with "
                "either key absent none is in view.",
     .example = R"({"vault":"01J0000000000000000000000V","conversation":"01J0000000000000000000000C"})"},
    {.name = "notify_level_get",
     .answers = "the server's notification setting for the vault's messages, as it sends it.",
     .shares = vault_errors | server_errors},
    {.name = "notify_level_set",
     .answers = "an empty object once the server has the new level.",
     .errors = "- `bad_request` \"level is mentions, all or none\"",
     .example = R"({"vault":"01J0000000000000000000000V","level":"mentions"})",
     .shares = vault_errors | server_errors},
    {.name = "push_status",
     .answers = "the push state of this device; the desktop application has none."},
    {.name = "push_select",
     .answers = "the push state after the step, as push_status answers it; the desktop application has no push "
                "and refuses.",
     .errors = "- `unavailable` \"this device has no push\""},
    {.name = "push_permission",
     .answers = "the push state after the step, as push_status answers it; the desktop application has no push "
                "and refuses.",
     .errors = "- `unavailable` \"this device has no push\""},

    // Assistant chat
    {.name = "chat_start",
     .answers = "the new conversation. A device endpoint keeps it on this device; a server's endpoint makes it "
                "on that server. A device endpoint is not checked here: one that is not set up fails at the first "
                "turn.",
     .errors = "- `bad_request` \"not an endpoint id: {endpoint}\"\n"
               "- `not_found` \"this device is not enrolled on that server\"\n"
               "- `internal` \"the server did not name the conversation\"",
     .example = R"({"endpoint":"device:local","title":"Plan the garden"})",
     .shares = vault_errors | server_errors},
    {.name = "chat_list",
     .answers = "a list of conversations, newest first: those on this device and those on the servers (a server "
                "that fails is left out; a mirrored one is listed once)."},
    {.name = "chat_get",
     .answers = "the conversation and its messages (for a server conversation, the server's messages as it sends "
                "them).",
     .errors = "- `not_found` \"no conversation {conversation}\"\n"
               "- `unavailable` \"the server did not answer in time\"",
     .example = R"({"conversation":"01J0000000000000000000000C"})",
     .shares = server_errors},
    {.name = "chat_delete",
     .answers = "nothing (an empty object), once the conversation is deleted (on its server for a server "
                "conversation).",
     .errors = "- `not_found` \"no conversation {conversation}\"",
     .shares = server_errors},
    {.name = "chat_send",
     .headless = "a turn on a server is followed to its end before the command answers, so that its steps are "
                 "printed as events. A turn on this device also runs to its end; it cannot ask to confirm a "
                 "change, so a delete or a move it tries is refused at once.",
     .answers = "nothing (an empty object), once the turn has started; its steps and answer come as chat events.",
     .errors = "- `not_found` \"no conversation {conversation}\"\n"
               "- `conflict` \"a turn is already running in this conversation\"\n"
               "- `not_found` \"no file {path}\" for an attached page this device may not see\n"
               "- `bad_request` \"not a conversation id\"\n"
               "- `unavailable` \"that model is not set up on this device\"",
     .example = R"({"conversation":"01J0000000000000000000000C","text":"What did I plant last spring?"})",
     .shares = server_errors},
    {.name = "chat_confirm",
     .answers = "nothing (an empty object), once the answer is handed to the waiting turn.",
     .errors = "- `not_found` \"no conversation {conversation}\"\n- `not_found` \"no such open question\"",
     .example = R"({"conversation":"01J0000000000000000000000C","confirm":"q1","allow":true})",
     .shares = server_errors},
    {.name = "chat_upload",
     .answers = "the upload, whose `id` chat_send's `attachments` name; for a conversation on a server, the "
                "server's answer.",
     .errors = "- `not_found` \"no conversation {conversation}\"\n"
               "- `bad_request` \"the file is too large to attach\"\n- `bad_request` \"not base64\"",
     .example = R"({"conversation":"01J0000000000000000000000C","name":"plan.txt","mime":"text/plain","bytesBase64":"UGxhbnQgYmVhbnMK"})",
     .shares = server_errors},
    {.name = "chat_endpoint_set",
     .answers = "the conversation's endpoint after the change.",
     .errors = "- `bad_request` \"not an endpoint id: {endpoint}\"\n"
               "- `not_found` \"no conversation {conversation}\"\n"
               "- `conflict` \"a conversation on this device continues on a model on this device\"\n"
               "- `conflict` \"a conversation on a server continues on a model of that server\"\n"
               "- `unavailable` \"that model is not set up on this device\"",
     .example = R"({"conversation":"01J0000000000000000000000C","endpoint":"device:local"})",
     .shares = server_errors},
    {.name = "chat_file",
     .answers = "the page the last answer was saved as (\" 2\", \" 3\" … is added when the name is taken); for a "
                "server conversation, the server's answer.",
     .errors = "- `not_found` \"no conversation {conversation}\"\n"
               "- `bad_request` \"the conversation has no answer to file yet\"",
     .example = R"({"conversation":"01J0000000000000000000000C","vault":"01J0000000000000000000000V","asPage":"Garden/Plan"})",
     .shares = vault_errors | path_errors | edit_errors | server_errors},
    {.name = "endpoints_list",
     .answers = "a list of model endpoints, each with the vaults in scope it may and may not read. A server that "
                "does not answer in time is left out.",
     .errors = "- `not_found` \"no space {space}\""},
    {.name = "chat_mirror",
     .answers = "the conversation's copy on the server; the first mirroring sends the whole conversation.",
     .errors = "- `not_found` \"no conversation {conversation}\"\n"
               "- `bad_request` \"only a conversation on this device can be synced; a server conversation already "
               "lives there\"\n"
               "- `not_found` \"this device is not enrolled on any server\"",
     .example = R"({"conversation":"01J0000000000000000000000C","enabled":true})",
     .shares = server_errors},
    {.name = "capture_chat",
     .headless = "as chat_send: the turn runs to its end before the command answers.",
     .answers = "the new conversation, as chat_start answers it, with the item sent as its first message (a "
                "device endpoint is preferred).",
     .errors = "- `unavailable` \"no model endpoint is configured\"\n- `not_found` \"no space {space}\"",
     .example = R"({"item":{"kind":"url","url":"https://example.org/article"},"note":"Sum this up"})",
     .shares = server_errors},
};

}  // namespace

// The span refers to the constant array itself, which has static storage, so it stays valid for
// the whole run and callers may keep it without copying. Its length comes from the array's type,
// so adding a row needs no change here. Nothing checks that a title's command exists in `notes` or
// is listed once; whoever joins the two tables has to deal with a name that finds no match.
std::span<const AreaTitle> area_titles() { return titles; }
// Gives the rows in the order written, vault errors first and server errors last. A reader that
// walks this span and tests each row's flag against a note's `shares` gets the families in this
// fixed order, whatever order the note or-ed them in: `server_errors | vault_errors` is the same
// mask as `vault_errors | server_errors`. A flag without a row here would select no text and raise
// no error, so a new family needs its row as well as its constant.
std::span<const SharedErrors> shared_errors() { return shared; }
// Gives the notes in the order written, grouped by area and not sorted by name, so finding one
// command takes a scan or an index built by the caller; a binary search by name would miss rows.
// Duplicate names are not rejected here, and a scan that stops at the first match would hide a
// later row of the same name. A caller should also expect unset members, as in identity_status,
// which has `answers` but no errors, example or shared families.
std::span<const CommandNote> command_notes() { return notes; }

}  // namespace nimbrel::tools
