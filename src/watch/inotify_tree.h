// The Linux side of a watch: one inotify watch for every directory of the
// tree, kept in step with the tree as directories appear, move and vanish,
// and the translation of kernel events into change records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dirmon {

// What the tree turns kernel events into. Paths are relative to the watched
// directory, "/"-separated, in the file system's own bytes.
class TreeEvents {
 public:
  virtual ~TreeEvents() = default;
  virtual void Record(int32_t action, std::string_view relative) = 0;  // 1, 2 or 3
  virtual void Rename(std::string_view oldRelative, std::string_view newRelative) = 0;
  virtual void EventsLost() = 0;
};

enum class TreeState { Running, Ended, Failed };

class InotifyTree {
 public:
  // `root` is the watched directory as an absolute or relative file system
  // path; `fd` a non-blocking inotify descriptor that the caller owns.
  InotifyTree(int fd, std::string root, TreeEvents& out);
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Watches the root directory itself and queues it for the walk. 0, or the
  // errno of the failure.
  int WatchRoot();

  // Adds watches for at most `budget` more directories of the walk.
  void ContinueWalk(size_t budget);
  bool Walking() const { return !m_walk.empty(); }
  size_t WatchedDirectories() const { return m_nodes.size(); }

  // Translates the kernel events in `data` (whole inotify_event records whose
  // first byte is byte `streamOffset` of everything read from the
  // descriptor). Returns how many bytes were used: when an old-name event
  // ends the data, its new-name half may still be on its way, so that event
  // and everything after it are left for the next call, unless `final`.
  size_t Process(std::span<const uint8_t> data, uint64_t streamOffset, bool final);

  TreeState State() const { return m_state; }
  const std::string& Reason() const { return m_reason; }  // UTF-8, for Ended and Failed

 private:
  struct Node {
    int parent = -1;
    std::string name;
    std::vector<int> children;
    uint32_t seen = 0;  // walk generation that last found this directory
  };
  struct WalkItem {
    int wd;
    bool visitKnown;  // a rescan: descend into directories already watched too
  };
  struct Scanned {
    uint64_t streamOffset;
    std::chrono::steady_clock::time_point time;
    std::string path;
    uint64_t id;
  };

  std::string RelativePath(int wd) const;
  std::string FullPath(std::string_view relative) const;
  // Watches a directory found below `parentWd`; the wd of a new watch, or -1.
  int WatchChild(int parentWd, const std::string& name);
  // Lists a watched directory: watches its subdirectories (queued for the
  // walk), and when `report` is set reports every entry as created.
  void ListDirectory(int wd, bool report, bool visitKnown, std::vector<int>& newDirectories);
  void ScanNewDirectory(int wd);
  void WatchSubtree(int wd);
  int FindChild(int parentWd, std::string_view name) const;
  void Detach(int wd);
  void Retire(int wd);
  void Reparent(int wd, int newParent, std::string name);
  void Rescan();
  void FinishRescan();
  void RememberScanned(std::string path);
  bool ForgetScanned(const std::string& path);
  void ExpireScanned(uint64_t streamOffset);
  void Fail(std::string reason);
  void End(std::string reason);

  int m_fd;
  std::string m_root;
  TreeEvents& m_out;
  dev_t m_rootDevice = 0;
  int m_rootWd = -1;
  std::unordered_map<int, Node> m_nodes;
  std::unordered_set<int> m_retired;  // removed by us; events may still be queued
  std::deque<WalkItem> m_walk;
  uint32_t m_generation = 1;
  bool m_rescanning = false;
  // New-name events already used by the rename they complete, by stream offset.
  std::vector<uint64_t> m_usedMoveTargets;
  // Entries a scan reported, until the kernel's own creation events that may
  // overlap the scan have all been read.
  std::unordered_map<std::string, uint64_t> m_scannedPaths;
  std::deque<Scanned> m_scannedOrder;
  uint64_t m_nextScanId = 1;
  uint64_t m_streamEnd = 0;
  TreeState m_state = TreeState::Running;
  std::string m_reason;
};

}  // namespace dirmon
