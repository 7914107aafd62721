/*
 * Builds the text of two desktop files and keeps them on disk under folders derived from the
 * environment. Command arguments pass first through Exec quoting, then through string escaping,
 * and land in fixed templates. The install functions hand the finished text to one shared writer,
 * which works under a process-wide lock. Folders have to be resolved first, since installing,
 * removing and checking all take a DesktopDirs.
 */
#include "app/shell/desktop_entry.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/fs/atomic_file.h"

namespace nimbrel::app {
namespace {

// One of these characters forces an Exec argument into double quotes. '%' is not among them,
// because doubling it is enough.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// The outer of two escaping layers, applied last. It also doubles the backslashes that quoting put
// in, so a reader that undoes this layer gets the quoted Exec line back intact.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string failure(const std::string& what, const std::filesystem::path& path, const std::error_code& error) {
  return what + " " + path.string() + ": " + error.message();
}

Result<void, std::string> write_entry(const std::filesystem::path& folder, std::string_view name,
                                      const std::string& text) {
  // The quick tasks and the link handler write the same entry from two threads; one
  // temporary name serves each file, so the writes take turns.
  static std::mutex writing;
  std::lock_guard lock(writing);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(failure("cannot make", folder, error));
  const auto path = folder / name;
  // Every start writes its entries again; one that reads the same already stays untouched.
  if (auto current = fs::read_file_if_exists(path); current && *current == text) return {};
  // Reached when the file is missing, differs or could not be read; a failed read is not reported
  // by itself, the write decides the outcome.
  if (auto written = fs::write_file_atomically(path, text); !written) {
    return fail(failure("cannot write", path, written.error()));
  }
  return {};
}

Result<void, std::string> remove_entry(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) return fail(failure("cannot remove", path, error));
  return {};
}

// An unset, empty or relative XDG value falls through to the home folder: XDG "data" with home
// "/home/me" and fallback ".config" gives "/home/me/.config".
std::optional<std::filesystem::path> base_dir(const std::optional<std::string>& xdg,
                                              const std::optional<std::string>& home, std::string_view fallback) {
  if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) return std::filesystem::path(*xdg);
  if (home && !home->empty()) return std::filesystem::path(*home) / fallback;
  return std::nullopt;
}

}  // namespace

std::string jump_task_argument(const JumpTask& task) { return "nimbrel://" + std::string(task.id); }

std::string quote_exec_argument(std::string_view argument) {
  std::string body;
  for (char c : argument) {
    if (c == '%') body += "%%";
    else body += c;
  }
  // An empty argument has to be quoted as well, or it would vanish from the line and shift the
  // arguments after it.
  if (!argument.empty() && argument.find_first_of(reserved) == std::string_view::npos) return body;
  std::string quoted = "\"";
  for (char c : body) {
    // Inside the quotes only these four need a backslash; the other reserved characters, such as a
    // space or '&', stand as they are.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string exec_value(const std::vector<std::string>& arguments, std::string_view field_codes) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_exec_argument(argument);
  }
  // Field codes are added after quoting, which would turn "%u" into "%%u", a literal percent sign
  // and a letter.
  if (!field_codes.empty()) line += ' ' + std::string(field_codes);
  // The whole line is escaped once, at the end: the argument a$b is quoted as "a\$b" and stands in
  // the file as "a\\$b".
  return escape_string_value(line);
}

std::string desktop_entry_text(const std::filesystem::path& executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Nimbrel\n"
      "Exec=" + exec_value({executable.string()}, "%u") + "\n"
      "Terminal=false\n"
      "Categories=Office;\n"
      "MimeType=x-scheme-handler/nimbrel;\n"
      "Actions=";
  // This list and the groups below walk the same array, so an id named under Actions, such as
  // "calendar", has its "[Desktop Action calendar]" group.
  for (const auto& task : jump_tasks) text += std::string(task.id) + ";";
  text += "\n";
  for (const auto& task : jump_tasks) {
    text += "\n[Desktop Action " + std::string(task.id) + "]\n";
    text += "Name=" + escape_string_value(task.title) + "\n";
    text += "Exec=" + exec_value({executable.string(), jump_task_argument(task)}) + "\n";
  }
  return text;
}

std::string autostart_entry_text(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Nimbrel\n"
         "Exec=" + exec_value({executable.string(), "--hidden"}) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// The two folders are resolved independently, yet both are needed: an absolute XDG_DATA_HOME with
// neither XDG_CONFIG_HOME nor HOME still ends in the second error.
Result<DesktopDirs, std::string> resolve_desktop_dirs(const DesktopEnv& env) {
  auto data = base_dir(env.xdg_data_home, env.home, ".local/share");
  if (!data) return fail(std::string("no folder for desktop entries: set XDG_DATA_HOME or HOME"));
  auto config = base_dir(env.xdg_config_home, env.home, ".config");
  if (!config) return fail(std::string("no folder for autostart entries: set XDG_CONFIG_HOME or HOME"));
  return DesktopDirs{*data / "applications", *config / "autostart"};
}

Result<void, std::string> install_desktop_entry(const DesktopDirs& dirs, const std::filesystem::path& executable) {
  return write_entry(dirs.applications, desktop_entry_file_name, desktop_entry_text(executable));
}

Result<void, std::string> remove_desktop_entry(const DesktopDirs& dirs) {
  return remove_entry(dirs.applications / desktop_entry_file_name);
}

Result<void, std::string> install_autostart_entry(const DesktopDirs& dirs, const std::filesystem::path& executable) {
  return write_entry(dirs.autostart, autostart_file_name, autostart_entry_text(executable));
}

Result<void, std::string> remove_autostart_entry(const DesktopDirs& dirs) {
  return remove_entry(dirs.autostart / autostart_file_name);
}

bool autostart_entry_installed(const DesktopDirs& dirs) {
  std::error_code error;
  // With an error code the check does not throw; a missing file or a failed lookup reads as not
  // installed. The file's content is not looked at.
  return std::filesystem::is_regular_file(dirs.autostart / autostart_file_name, error);
}

}  // namespace nimbrel::app
