#pragma once
// One desktop instance at a time: what the running instance does with the command line of a
// second start, with the links the deep-link service announces, and with its own command line
// at start.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/desktop_handle.h"
#include "app/startup/state_construction.h"

namespace nimbrel::app::desktop {

// The deep-link service's event for links that arrive while the program runs; its payload is
// a JSON array of URL texts.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// What one command-line argument is taken for:
//   link   - begins with "nimbrel://" (lower case, compared byte for byte);
//   option - any other non-empty argument that begins with "-";
//   file   - everything else, the empty argument included.
enum class ArgumentKind { link, option, file };
ArgumentKind argument_kind(std::string_view argument);

// Arguments without the program's path. True when one of them is exactly "--hidden" and
// every one is non-empty and begins with "-": a link or file beside "--hidden" still shows
// the window.
bool starts_hidden(std::span<const std::string> arguments);

// Arguments without the program's path. A lone link is left alone (the deep-link service
// announces it); otherwise links go to `handle_deep_link` unchanged, options are skipped, and
// a file argument that names a regular file (the name itself: a symbolic link is not
// followed; a relative name is taken from this process's current folder) goes to
// `copy_to_intake` as written. Anything else is skipped without a word. No state: nothing.
void handle_arguments(const DesktopHandle& handle, SharedState state, std::span<const std::string> arguments);

// A second start's command line (its first entry the program's path) forwarded to this
// instance: its arguments are handled when the state is registered, then the main window is
// shown unless the second start asked to start hidden. The deep-link service's own part of a
// forwarded start (deep_link_service_links) runs before this. The working folder of the
// second process is not used.
void on_second_instance(DesktopHandle& handle, std::span<const std::string> arguments,
                        std::string_view working_folder);

// The deep-link event's payload: a JSON array of strings, each a URL. Anything else (another
// JSON value, an element that is no string or no URL, text after the array) drops the whole
// event. Otherwise every URL's serialisation goes to `handle_deep_link`, in order, and the
// main window is shown, also for an empty array.
void on_deep_link_event(DesktopHandle& handle, std::string_view payload);

// Which links the deep-link service takes from a command line (first entry the program's
// path): exactly one argument that parses as a URL of the scheme "nimbrel" gives that URL's
// serialisation; any other command line gives none. The service announces these for a
// forwarded start and holds them from the program's own start.
std::vector<std::string> deep_link_service_links(std::span<const std::string> arguments);

}  // namespace nimbrel::app::desktop
