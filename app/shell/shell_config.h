#pragma once
// What the desktop shell needs to know about the application before its first
// window exists: identity, version, the main window's settings, the web view's
// content security policy and the link schemes the program answers to.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::app {

inline constexpr std::string_view app_identifier = "app.nimbrel.Nimbrel";
inline constexpr std::string_view product_name = "Nimbrel";
inline constexpr std::string_view app_version = "0.1.1";

struct SemanticVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageDetails {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr PackageDetails package_details = {
    product_name, {0, 1, 1}, "", "Nimbrel desktop shell: local-first notes with sync, search, chat and calendar",
    "nimbrel"};

struct MainWindowSettings {
  std::string_view label;
  std::string_view title;
  int width;   // inner size, logical pixels
  int height;
};

inline constexpr MainWindowSettings main_window_settings = {"main", product_name, 1200, 800};

// Link schemes the program registers as their handler.
inline constexpr std::array<std::string_view, 1> deep_link_schemes = {"nimbrel"};

// The shell's own plain-HTTP origins for its command channel and its asset
// protocol, for web views that reach them that way; empty when there is none.
struct ShellOrigins {
  std::string_view ipc;
  std::string_view asset;
};

// The configured policy: four directives joined by "; ". This shell's web view
// reaches both protocols without an HTTP origin, hence the empty default.
std::string content_policy(const ShellOrigins& origins = {});

// The policy sent with a served page: when there are script sources (hashes or
// nonces), "script-src" gets "'self'" (unless it has it) and then those sources,
// and likewise "style-src" with style sources; the directive is created when
// missing. Directive order is kept; a new directive goes last.
std::string served_content_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                                  const std::vector<std::string>& style_sources);

// "'sha256-" + base64 of the SHA-256 of the bytes + "'".
std::string script_hash_source(std::string_view bytes);

}  // namespace nimbrel::app
