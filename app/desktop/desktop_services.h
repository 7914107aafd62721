#pragma once
// What the general commands need of the desktop shell: the state's desktop handle
// (desktop_handle.h, AppState::desktop) seen through this face. A headless run has none,
// and the commands then do their headless part.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::app::desktop {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The application's version as the shell reports it.
  virtual std::string version() const = 0;
  // Why registering the nimbrel:// scheme failed; none when it did not.
  virtual std::optional<std::string> scheme_error() const = 0;
  // Hands the target unchanged to the system's default handler; the opener's error text.
  virtual Result<void, std::string> open(const std::string& target) = 0;
  // Shows a system notification under `id`; the notification service's error text.
  virtual Result<void, std::string> show_notification(std::int32_t id, const std::string& title,
                                                      const std::string& body) = 0;
  // Starts the quit flow (a pending update is installed on the way out) and returns at once.
  virtual void quit() {}
  // Starts the program anew and ends this process.
  virtual void restart() {}
  // Opens the system's folder dialog with its defaults and returns at once; `done` runs once
  // with the chosen folder or none, or is dropped uncalled when no dialog can be shown.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) { (void)done; }
  // Draws the toolkit's own pop-ups in the theme the settings name ("dark", "light", or any
  // other word: the desktop's choice); returns at once.
  virtual void follow_theme(std::string_view theme) { (void)theme; }
};

// One whole line on standard output (a line end is added), never mixed with the other lines
// the process writes there. The headless stand-in for opening and notifying.
void print_line(std::string_view text);
// `text` made safe for one of those lines: the backslash, control characters and the line
// separators U+0085, U+2028 and U+2029 are escaped as in a JSON string (\\ \n \r \t, others
// \u001b), so outside text can neither end the line nor forge the next one.
std::string one_line_text(std::string_view text);
// The same on standard error, for the program's own messages outside the log.
void print_error_line(std::string_view text);

}  // namespace nimbrel::app::desktop
