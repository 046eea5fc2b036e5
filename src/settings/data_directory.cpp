#include "settings/data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/run_directory.h"

namespace dirmon {
namespace {

std::mutex g_overrideMutex;
std::string g_override;  // guarded by g_overrideMutex
std::string g_programDirectory;  // guarded by g_overrideMutex
// The last directory DataDirectoryFor failed to create, and why.
std::string g_uncreated;  // guarded by g_overrideMutex
int g_createError = 0;    // guarded by g_overrideMutex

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

// Where the system keeps installed programs. Nothing there is one user's, even
// for root, who can write to all of it.
constexpr std::string_view kSystemPrefixes[] = {"/usr", "/bin", "/sbin", "/opt", "/snap", "/app"};

bool UnderSystemPrefix(std::string_view dir) {
  for (std::string_view prefix : kSystemPrefixes) {
    if (dir.starts_with(prefix) && (dir.size() == prefix.size() || dir[prefix.size()] == '/')) return true;
  }
  return false;
}

// The bin folder of an installation (cmake --install or the package), found
// by the documentation folder every installation puts beside it. Such a
// folder may well be the user's own (a prefix under the home directory) and
// is still no place for settings.
bool IsInstalledBinFolder(const std::filesystem::path& dir) {
  std::error_code error;
  return dir.filename() == "bin" && std::filesystem::is_directory(dir.parent_path() / "share/doc/dirmon", error);
}

// The data files stay beside the program only in a folder of the user's own:
// a build folder or a copy unpacked somewhere, owned by the user who runs it
// and writable. An installed program never writes beside itself.
bool KeepsDataBesideProgram(const std::string& runDirectory) {
  struct stat info {};
  if (::stat(runDirectory.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  if (UnderSystemPrefix(runDirectory) || IsInstalledBinFolder(runDirectory)) return false;
  return ::access(runDirectory.c_str(), W_OK) == 0;
}

}  // namespace

std::string DataDirectoryFor(const std::string& runDirectory) {
  if (KeepsDataBesideProgram(runDirectory)) return runDirectory;
  std::string config = UserConfigDirectory();
  if (config.empty()) return runDirectory;
  std::error_code error;
  // When this fails the data files cannot be kept anywhere, and every write
  // into the missing directory fails. Falling back to the program's directory
  // instead would put them beside an installed program whenever root runs it.
  // Why it failed is kept: the person is told that, not that the folder is
  // missing.
  std::filesystem::create_directories(config, error);
  {
    std::lock_guard lock(g_overrideMutex);
    g_uncreated = error ? config : std::string();
    g_createError = error ? error.value() : 0;
  }
  return config;
}

std::string DataDirectory() {
  std::string programDirectory;
  {
    std::lock_guard lock(g_overrideMutex);
    if (!g_override.empty()) return g_override;
    programDirectory = g_programDirectory;
  }
  return DataDirectoryFor(programDirectory.empty() ? RunDirectory() : programDirectory);
}

void SetProgramDirectoryForTesting(std::string dir) {
  std::lock_guard lock(g_overrideMutex);
  g_programDirectory = std::move(dir);
}

int DataDirectoryCreateError(const std::string& dir) {
  std::lock_guard lock(g_overrideMutex);
  return dir == g_uncreated ? g_createError : 0;
}

void SetDataDirectory(std::string dir) {
  std::lock_guard lock(g_overrideMutex);
  g_override = std::move(dir);
}

}  // namespace dirmon
