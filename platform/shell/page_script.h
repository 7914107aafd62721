#pragma once
// The script put into every page before its own: window.nimbrel.invoke(name, payload)
// returns a promise of the program's answer, window.nimbrel.listen(event, callback)
// returns a function that stops listening, window.nimbrel.hideTooltip() takes down the
// toolkit's tooltip (a menu or dialog opens under it), window.nimbrel.onClose(ask) sets what is
// asked before the window closes (ask(how) answers whether it may, now or as a promise), and
// window.nimbrel.closeWindow() closes it. Each call carries the window's call key, which
// only the top frame's copy of the script holds: a call without it did not come through here.
#include <string>
#include <string_view>

namespace nimbrel::shell {

// Name of the script message handler the page posts to.
inline constexpr std::string_view message_handler_name = "nimbrel";

// The call window.nimbrel.hideTooltip() makes: the shell's own, a name no command can have.
inline constexpr std::string_view hide_tooltip_call = "nimbrel:hide_tooltip";

// The call window.nimbrel.closeWindow() makes: the window closes without asking the page.
inline constexpr std::string_view close_window_call = "nimbrel:close_window";

// The body of the function the window calls, with the argument `how` ("close" or "quit"),
// before it closes: it answers the page's onClose answer, true when the page set none.
std::string_view ask_close_function();

// The script for a window whose call key is `key` (letters and digits only).
std::string page_script(std::string_view key);

// The statement that hands one event to the page's listeners; both texts are passed as
// string literals, so a payload cannot turn into code.
std::string dispatch_statement(std::string_view event, std::string_view payload_json);

}  // namespace nimbrel::shell
