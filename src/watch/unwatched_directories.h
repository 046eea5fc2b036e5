// The directories of an inotify tree that have no watch (no permission, no
// descriptors left, ...), by their parent's watch and their name, with the
// error and the file time from which on their content counts as new once
// they are watched; and which of them became unwatched since last asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watch/change_out.h"
#include "watch/file_stamp.h"

namespace dirmon {

class DirectoryIndex;

class UnwatchedDirectories {
 public:
  explicit UnwatchedDirectories(const DirectoryIndex& index);
  ~UnwatchedDirectories();
  UnwatchedDirectories(const UnwatchedDirectories&) = delete;
  UnwatchedDirectories& operator=(const UnwatchedDirectories&) = delete;

  bool Empty() const { return m_unwatched.empty(); }
  size_t Count() const { return m_unwatched.size(); }
  // `name` in `parentWd` could not be watched (errno `error`); a walk of
  // `generation` found it.
  void Mark(int parentWd, std::string_view name, int error, uint32_t generation);
  // It is watched now, or gone.
  void Forget(int parentWd, std::string_view name);
  // Every one in `parentWd`, which left the tree.
  void ForgetBelow(int parentWd);
  // Those a walk of `generation` did not find any more.
  void ForgetUnseen(uint32_t generation);
  // Whether `name` in `parentWd` is unwatched; `since` then tells from when
  // on its content counts as new.
  bool Find(int parentWd, std::string_view name, FileStamp& since) const;
  // The names of those in `parentWd`.
  std::vector<std::string> NamesIn(int parentWd) const;

  std::vector<UnwatchedDirectory> First(size_t count) const;
  std::vector<UnwatchedDirectory> TakeNew();
  bool TakeChanged() { return std::exchange(m_changed, false); }

 private:
  struct Info {
    int error;
    FileStamp since;
    uint32_t seen;  // walk generation that last found it
  };

  const DirectoryIndex& m_index;
  std::map<std::pair<int, std::string>, Info, std::less<>> m_unwatched;
  std::vector<UnwatchedDirectory> m_newly;
  bool m_changed = false;
};

}  // namespace dirmon
