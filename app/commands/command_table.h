#pragma once
// The one list of commands that both dispatchers serve: each module contributes its rows as
// one span, listed once in command_table.cpp. Nothing is added or removed while the program
// runs.
#include <cstddef>
#include <span>
#include <string_view>

#include "app/commands/command_row.h"

namespace nimbrel::app::commands {

class CommandTable {
 public:
  constexpr explicit CommandTable(std::span<const CommandRows> modules) : modules_(modules) {}

  // The row whose name equals `name` byte for byte; none otherwise. Allocates nothing.
  const CommandRow* find(std::string_view name) const noexcept {
    for (const CommandRows& rows : modules_) {
      for (const CommandRow& row : rows) {
        if (row.name == name) return &row;
      }
    }
    return nullptr;
  }

  // The modules' rows, in the table's order: one span per area.
  std::span<const CommandRows> modules() const noexcept { return modules_; }

  template <class F>
  void for_each(F&& f) const {
    for (const CommandRows& rows : modules_) {
      for (const CommandRow& row : rows) f(row);
    }
  }

 private:
  std::span<const CommandRows> modules_;
};

// The program's table.
const CommandTable& command_table() noexcept;

}  // namespace nimbrel::app::commands
