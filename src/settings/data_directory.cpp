#include "settings/data_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/run_directory.h"

namespace dirmon {
namespace {

std::mutex g_overrideMutex;
std::string g_override;  // guarded by g_overrideMutex

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

std::string UserConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/dirmon";
  std::string home = HomeDirectory();
  if (home.empty()) return {};
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? std::string() : home) + "/.config/dirmon";
}

}  // namespace

std::string DataDirectoryFor(const std::string& runDirectory) {
  if (::access(runDirectory.c_str(), W_OK) == 0) return runDirectory;
  std::string config = UserConfigDirectory();
  if (config.empty()) return runDirectory;
  std::error_code error;
  std::filesystem::create_directories(config, error);
  // When even that fails the data files cannot be kept anywhere; the program
  // file's directory at least names a place, and every write there simply
  // fails as it would have.
  if (error && !std::filesystem::is_directory(config, error)) return runDirectory;
  return config;
}

std::string DataDirectory() {
  {
    std::lock_guard lock(g_overrideMutex);
    if (!g_override.empty()) return g_override;
  }
  return DataDirectoryFor(RunDirectory());
}

void SetDataDirectoryForTesting(std::string dir) {
  std::lock_guard lock(g_overrideMutex);
  g_override = std::move(dir);
}

}  // namespace dirmon
