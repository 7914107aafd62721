#pragma once
// The desktop's own dialog for choosing a folder.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel::shell {

class Window;

// Any thread. Opens the dialog (over parent when given) and returns at once; done runs
// later on the main thread with the chosen folder, or nothing when the user cancelled.
void pick_folder(std::string title, std::function<void(std::optional<std::string> folder)> done,
                 std::shared_ptr<Window> parent = nullptr);

}  // namespace nimbrel::shell
