/*
 * Converts backends to their names and back, and holds the selected backend in an atomic that
 * starts as Inotify.
 */
#include "watch/watch_backend.h"

#include <atomic>

namespace dirmon {

namespace {
std::atomic<WatchBackend> g_selected{WatchBackend::Inotify};
}  // namespace

std::string_view WatchBackendName(WatchBackend backend) {
  switch (backend) {
    case WatchBackend::Auto: return "auto";
    case WatchBackend::Inotify: return "inotify";
    case WatchBackend::Fanotify: return "fanotify";
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

std::optional<WatchBackend> ParseWatchBackend(std::string_view name) {
  for (WatchBackend backend : {WatchBackend::Auto, WatchBackend::Inotify, WatchBackend::Fanotify}) {
    // An exact, case-sensitive match against the three names.
    if (name == WatchBackendName(backend)) return backend;
  }
  return std::nullopt;
}

void SelectWatchBackend(WatchBackend backend) { g_selected.store(backend); }

WatchBackend SelectedWatchBackend() { return g_selected.load(); }

}  // namespace dirmon
