/*
 * Turns a URI list into local paths, pairs the list with its drop whichever comes first, and
 * settles whether the page or the intake gets the files. Both classes only keep state: they start
 * no timer and notify nobody, so the caller acts on what each method returns. Neither takes a
 * lock, so calls on one object must not overlap.
 */
#include "platform/shell/dropped_files.h"

#include <glib.h>

#include <utility>

namespace nimbrel::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  const std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    // A file on another machine is no local path.
    if (path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0)) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

// The pointer is only compared, never dereferenced, so the drag need not exist any more.
void DropTracker::follow(const void* drag) {
  if (drag == drag_) return;
  drag_ = drag;
  list_.reset();
  dropped_ = false;
  reported_ = false;
}

std::optional<std::vector<std::string>> DropTracker::list_arrived(const void* drag, std::string_view uri_list) {
  follow(drag);
  list_ = std::string(uri_list);
  if (!dropped_ || reported_) return std::nullopt;
  return dropped(drag);
}

std::optional<std::vector<std::string>> DropTracker::dropped(const void* drag) {
  follow(drag);
  dropped_ = true;
  // A second drop of the same drag, or its list coming again, reports nothing more.
  if (!list_ || reported_) return std::nullopt;
  reported_ = true;
  return paths_from_uri_list(*list_);
}

// held_ and claim_waits_ are never both set: whichever side comes second takes the first one's
// state.
DropHandoff::Handed DropHandoff::arrived(std::vector<std::string> paths, Handed& earlier) {
  earlier = {};
  if (held_) earlier = {To::intake, std::exchange(*held_, {}), false};
  held_.reset();
  if (claim_waits_) {
    claim_waits_ = false;
    return {To::page, std::move(paths), false};
  }
  // An empty list is held too, so the claim that follows is answered at once.
  held_ = std::move(paths);
  return {To::none, {}, true};
}

DropHandoff::Handed DropHandoff::claimed(bool list_pending) {
  if (held_) {
    Handed handed{To::page, std::move(*held_), false};
    held_.reset();
    return handed;
  }
  if (!list_pending) return {To::page, {}, false};
  claim_waits_ = true;
  return {To::none, {}, true};
}

DropHandoff::Handed DropHandoff::expired() {
  if (claim_waits_) {
    claim_waits_ = false;
    return {To::page, {}, false};
  }
  if (!held_) return {};
  Handed handed{To::intake, std::move(*held_), false};
  held_.reset();
  return handed;
}

}  // namespace nimbrel::shell
