/*
 * Sorts command-line arguments and deep-link payloads into links, options and files and passes
 * them to the handle's hooks. A program's own start and a forwarded second start share the same
 * argument handling, after the program's path has been removed. Handling needs a registered state,
 * but showing the window does not.
 */
#include "app/desktop/single_instance.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/json/reader.h"
#include "platform/url/parse.h"

namespace nimbrel::app::desktop {
namespace {

constexpr std::string_view link_prefix = "nimbrel://";

bool is_regular_file(const std::string& argument) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(argument, error);
  // symlink_status looks at the name itself, so a link to a regular file has the type symlink and
  // is refused. A missing file or a folder fails here too.
  return !error && status.type() == std::filesystem::file_type::regular;
}

// The URLs of a deep-link payload, or none when any part of it is not as it must be.
std::optional<std::vector<url::Url>> read_payload(std::string_view payload) {
  auto reader = json::Reader::from_text(payload);
  auto kind = reader.peek();
  if (!kind || *kind != json::Kind::array) return std::nullopt;
  reader.enter_array();
  std::vector<url::Url> urls;
  for (;;) {
    // The outer result fails on malformed JSON, while an inner false means the array has ended.
    auto more = reader.next_element();
    if (!more) return std::nullopt;
    if (!*more) break;
    auto element = reader.peek();
    if (!element || *element != json::Kind::string) return std::nullopt;
    auto parsed = url::parse(reader.read_string());
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(*parsed));
  }
  // Text after the closing bracket fails here, and URLs already parsed are thrown away with the
  // rest.
  if (!reader.finish()) return std::nullopt;
  return urls;
}

}  // namespace

ArgumentKind argument_kind(std::string_view argument) {
  if (argument.starts_with(link_prefix)) return ArgumentKind::link;
  if (argument.starts_with('-')) return ArgumentKind::option;
  return ArgumentKind::file;
}

bool starts_hidden(std::span<const std::string> arguments) {
  bool hidden = false;
  for (const auto& argument : arguments) {
    // One argument that is not an option settles the answer, wherever it stands: "--hidden" with
    // "-v" gives true, "--hidden" with "note.txt" gives false. An empty list ends at false.
    if (!argument.starts_with('-')) return false;
    hidden = hidden || argument == "--hidden";
  }
  return hidden;
}

void handle_arguments(const DesktopHandle& handle, SharedState state, std::span<const std::string> arguments) {
  if (!state) return;
  // The deep-link service delivers a lone link, so handling it here as well would open it twice.
  if (arguments.size() == 1 && argument_kind(arguments.front()) == ArgumentKind::link) return;
  const auto& hooks = handle.hooks();
  for (const auto& argument : arguments) {
    switch (argument_kind(argument)) {
      case ArgumentKind::link:
        if (hooks.handle_deep_link) hooks.handle_deep_link(state, argument);
        break;
      case ArgumentKind::option:
        break;
      case ArgumentKind::file:
        if (hooks.copy_to_intake && is_regular_file(argument)) hooks.copy_to_intake(state, argument);
        break;
    }
  }
}

void on_second_instance(DesktopHandle& handle, std::span<const std::string> arguments,
                        std::string_view /*working_folder*/) {
  // The check is needed because taking a subspan from offset 1 of an empty span is undefined.
  if (!arguments.empty()) arguments = arguments.subspan(1);
  handle_arguments(handle, handle.state(), arguments);
  if (!starts_hidden(arguments)) handle.show_main_window();
}

void on_deep_link_event(DesktopHandle& handle, std::string_view payload) {
  // The whole payload is parsed before the first hook call, so a bad last element means that none
  // of the links is opened.
  auto urls = read_payload(payload);
  if (!urls) return;
  const auto& hooks = handle.hooks();
  if (auto state = handle.state(); state && hooks.handle_deep_link) {
    for (const auto& link : *urls) hooks.handle_deep_link(state, link.href());
  }
  handle.show_main_window();
}

std::vector<std::string> deep_link_service_links(std::span<const std::string> arguments) {
  // Two entries are the program's path and one argument. A link followed by "--hidden" makes three
  // and gives none here; handle_arguments then passes that link on itself.
  if (arguments.size() != 2) return {};
  auto link = url::parse(arguments[1]);
  if (!link || link->scheme != "nimbrel") return {};
  return {link->href()};
}

}  // namespace nimbrel::app::desktop
