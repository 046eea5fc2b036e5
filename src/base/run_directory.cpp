/*
 * RunDirectory resolves /proc/self/exe to its parent, and EnterRunDirectory changes into it.
 */
#include "base/run_directory.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace dirmon {

std::string RunDirectory() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Falls back to "." when the link cannot be read.
  if (error) return ".";
  std::string dir = exe.parent_path().string();
  return dir.empty() ? "/" : dir;
}

bool EnterRunDirectory() { return ::chdir(RunDirectory().c_str()) == 0; }

}  // namespace dirmon
