// The Linux side of a watch: one inotify watch for every directory of the
// tree, kept in step with the tree as directories appear, move and vanish,
// and the translation of kernel events into change records.
//
// Directories are opened and watched from their parent, never through the
// whole path (openat on the parent's descriptor; the watch added by name from
// the parent as the watch thread's own working directory, or through
// /proc/self/fd/N), so neither the depth of the tree nor the length of its
// paths is limited by the kernel's path calls.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "watch/change_out.h"
#include "watch/tree_snapshot.h"

namespace dirmon {

// `name` below the relative path `directory` ("" is the watched directory).
std::string JoinPath(std::string_view directory, std::string_view name);

class InotifyTree : private SnapshotHost {
 public:
  // `root` is the watched directory as an absolute or relative file system
  // path; `fd` a non-blocking inotify descriptor that the caller owns.
  InotifyTree(int fd, std::string root, ChangeOut& out);
  ~InotifyTree();
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Called first on the watch thread, which then has a working directory
  // of its own: from then on watches are added by name from the parent,
  // much cheaper than through /proc/self/fd. Where the system does not
  // allow that, the tree goes on through /proc.
  void UseThreadWorkingDirectory();

  // Opens and watches the root directory itself, watches its parents for
  // being moved or deleted, and queues the root for the walk. 0, or the errno
  // of the failure (ENOTDIR when the root is not a directory).
  int WatchRoot();

  // Adds watches for at most `budget` more directories of the walk.
  void ContinueWalk(size_t budget);
  bool Walking() const { return !m_frames.empty() || !m_walk.empty(); }
  size_t WatchedDirectories() const { return m_nodes.size(); }

  // Translates the kernel events in `data` (whole inotify_event records whose
  // first byte is byte `streamOffset` of everything read from the
  // descriptor). Returns how many bytes were used: when an old-name event
  // ends the data, its new-name half may still be on its way, so that event
  // and everything after it are left for the next call, unless `final`.
  // At most `maxEvents` events are translated.
  size_t Process(std::span<const uint8_t> data, uint64_t streamOffset, bool final,
                 size_t maxEvents = SIZE_MAX);

  TreeState State() const { return m_state; }
  const std::string& Reason() const { return m_reason; }  // UTF-8, for Ended and Failed

  // Directories of the tree that could not be watched (no permission, no
  // descriptors left, ...). Each is watched as soon as its attributes change
  // and it can be.
  size_t UnwatchedCount() const { return m_unwatched.size(); }
  std::vector<UnwatchedDirectory> FirstUnwatched(size_t count) const;
  // Those that became unwatched since the last call, in the order found.
  std::vector<UnwatchedDirectory> TakeNewlyUnwatched();
  // Whether the set of unwatched directories changed since the last call.
  bool TakeUnwatchedChanged() { return std::exchange(m_unwatchedChanged, false); }

  // The snapshot of the tree that tells, after lost events, what changed
  // meanwhile: a word for the user once it was given up (too large), and
  // the looks at changed entries it does while nothing else waits.
  const std::string& SnapshotNotice() const { return m_snapshot.Notice(); }
  bool HasIdleWork() const { return m_snapshot.HasLooks(); }
  void DoIdleWork(size_t budget);
  const TreeSnapshot& Snapshot() const { return m_snapshot; }

 private:
  // A file time as the file system keeps it.
  struct Stamp {
    int64_t sec = 0;
    uint32_t nsec = 0;
    auto operator<=>(const Stamp&) const = default;
    int64_t Ns() const { return sec * 1'000'000'000 + nsec; }
  };
  // What a listing reports of the entries it finds.
  struct Reporting {
    enum Kind : uint8_t {
      Nothing,     // only watch (the walk after lost events)
      Everything,  // a directory just made: all of it is new
      Since,       // entries born at or after `since` are new; see below
    } kind = Nothing;
    Stamp since;
    bool modifications = false;  // also entries changed since then, as modified
    bool visitKnown = false;     // descend into directories already watched too
  };
  struct Node {
    int parent = -1;
    // The subdirectories, as a list threaded through them, so adding and
    // removing one never walks a list.
    int firstChild = -1;
    int nextSibling = -1;
    int previousSibling = -1;
    uint32_t seen = 0;  // walk generation that last found this directory
    ino_t inode = 0;
    std::string name;
  };
  // A subdirectory by its parent and name; the name is the child node's own.
  struct ChildKey {
    int parent;
    std::string_view name;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildHash {
    size_t operator()(const ChildKey& key) const {
      return std::hash<std::string_view>{}(key.name) ^ (static_cast<size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };
  // A directory being listed, straight from getdents64 into `buffer`.
  struct Frame {
    int wd;
    int fd;  // owned
    Reporting reporting;
    bool examine;          // entries may be new: look at their times
    std::string relative;  // set when something is reported
    std::unique_ptr<char[]> buffer;
    size_t position = 0;  // next entry in buffer
    size_t length = 0;    // bytes of entries in buffer
    bool ended = false;   // no more entries
  };
  // The times of a directory just opened.
  struct Times {
    Stamp changed;   // status change (ctime)
    Stamp modified;  // last change of its entries (mtime)
    uint32_t links = 0;       // its link count: 2 + subdirectories where counted
    bool afterWatch = false;  // read after its watch was added
    uint64_t inode = 0;       // where read by AddChild
    int64_t size = 0;
  };
  struct Pending {
    int wd;
    Reporting reporting;
  };
  struct Scanned {
    uint64_t streamOffset;
    std::chrono::steady_clock::time_point time;
    std::string path;
    uint64_t id;
  };
  struct ScannedEntry {
    uint64_t id;
    int32_t action;
    uint64_t streamOffset;  // events before this offset were queued before the listing
    bool laterChangeSeen;   // a change event after the listing was taken for the listed one
  };
  enum class AddResult { Added, Known, Skipped, Unwatched };

  std::string RelativePath(int wd) const;
  // Opens a watched directory again through the tree's names, checking that
  // it is still the same directory; -1 when it is not there any more.
  int OpenNode(int wd, bool forListing, Times* times = nullptr);
  // Opens and watches the directory `name` in the watched directory
  // `parentWd`, whose descriptor is `parentFd`. On Added and Known, `wd` and
  // `fd` (open, the caller closes it) and `changed` (its change time) are set.
  AddResult AddChild(int parentWd, int parentFd, std::string_view name, int& wd, int& fd,
                     Times& times);
  // Lists the directories of `frames` depth first, and then those of
  // `queue`, watching what they hold; at most `budget` directories, when
  // `budget` is not null.
  void RunFrames(std::vector<Frame>& frames, std::deque<Pending>& queue, size_t* budget);
  void PushFrame(std::vector<Frame>& frames, std::deque<Pending>& queue, int wd, int fd,
                 const Reporting& reporting, const Times& times);
  void CloseFrame(Frame& frame);
  void LeaveWorkingDirectory();
  // The next entry of a listing (a struct dirent64), or null at its end.
  static const void* NextEntry(Frame& frame);
  // Watches a directory that has just arrived (created, moved in, made
  // readable) and everything below it, reporting as `reporting` says.
  enum class Arrival { Made, MovedIn, Readable };
  static Stamp MoveTime(Stamp changed, Stamp modified);
  void WatchArrived(int parentWd, std::string_view name, Arrival arrival, Stamp since);
  // Reports one entry of a listing as its reporting says; the action
  // reported, or 0.
  int32_t ReportEntry(Frame& frame, const char* name);
  int FindChild(int parentWd, std::string_view name) const;
  // Puts a directory below `parentWd` under `name` / takes it out of its
  // parent's list and the index.
  void Attach(int wd, int parentWd, std::string name);
  void Detach(int wd);
  // Closes the parent descriptor WatchArrived keeps while events are
  // translated (and OpenForListing while the snapshot lists); no descriptor
  // of the tree stays open beyond that (an open directory holds back the
  // kernel's events about its deletion).
  void ForgetArrivalParent();
  // JoinPath(RelativePath(wd), name) in a buffer kept from event to event;
  // valid until the next call.
  const std::string& EventPath(int wd, std::string_view name);
  // Drops the watches of `wd` and everything below it. `dropped`: the
  // kernel has removed the watch of `wd` itself already.
  void Retire(int wd, bool dropped = false);
  void Reparent(int wd, int newParent, std::string name);
  void Rescan();
  void FinishRescan();
  void MarkUnwatched(int parentWd, std::string_view name, int error);
  void ForgetUnwatched(int parentWd, std::string_view name);
  void ForgetUnwatchedBelow(int parentWd);
  void RetryUnwatched(int parentWd, std::string_view name);
  void RetryUnwatchedBelow(int parentWd);
  void RememberScanned(std::string path, int32_t action);
  // Whether an event of `action` for `path` at stream offset `position` tells
  // what a scan has reported already.
  bool ScannedAlready(const std::string& path, int32_t action, uint64_t position);
  void ForgetScanned(const std::string& path);
  // Whether a scan reported `path` with `action` from a listing that ended
  // after the event at `position` was queued.
  bool ScannedBefore(const std::string& path, int32_t action, uint64_t position) const;
  // What the snapshot needs of the tree.
  std::string DirectoryPath(int wd) const override { return RelativePath(wd); }
  bool PlaceOf(int wd, int& parentWd, std::string& name) const override;
  int ChildOf(int parentWd, std::string_view name) const override { return FindChild(parentWd, name); }
  int OpenDirectory(int wd) override { return OpenNode(wd, false); }
  int OpenForListing(int wd) override;
  size_t QueuedBytes() override;
  uint64_t StreamEndNow() override { return m_streamEnd + QueuedBytes(); }
  void RememberReconstructed(const std::string& path, int32_t action) override;
  void ExpireScanned(uint64_t streamOffset);
  void Fail(std::string reason);
  void End(std::string reason);

  int m_fd;
  std::string m_root;
  ChangeOut& m_out;
  dev_t m_rootDevice = 0;
  // The file system counts a directory's subdirectories in its link count,
  // so one with two links holds none.
  bool m_linksCountSubdirectories = false;
  int m_rootWd = -1;
  // The walk's start: what was born after it in a directory the walk has not
  // reached yet is reported as created.
  Stamp m_walkStart;
  // Nodes never move in the map, so the index may point at their names.
  std::unordered_map<int, Node> m_nodes;
  // Every watched directory but the root, by parent and name: finding a
  // child is one lookup however many its parent has.
  std::unordered_map<ChildKey, int, ChildHash> m_children;
  std::unordered_set<int> m_retired;  // removed by us; events may still be queued
  std::unordered_set<int> m_parents;  // watches on the parents of the root
  // The background walk: the directories being listed (depth first, a few
  // descriptors deep) and those still to be opened.
  std::vector<Frame> m_frames;
  std::deque<Pending> m_walk;
  std::vector<std::unique_ptr<char[]>> m_spareBuffers;  // listing buffers for reuse
  // With a working directory of the watch thread's own: the watched
  // directory it is in now, or -1 (then it is "/", holding nothing busy).
  bool m_threadCwd = false;
  int m_cwdWd = -1;
  uint32_t m_generation = 1;
  bool m_rescanning = false;
  // The directory WatchArrived last watched a new subdirectory in, and its
  // descriptor (O_PATH), while one Process call lasts.
  int m_arrivalParentWd = -1;
  int m_arrivalParentFd = -1;
  // EventPath's buffers: the relative path of m_eventDirWd, and the last path.
  int m_eventDirWd = -1;
  std::string m_eventDir;
  std::string m_eventPath;
  // New-name events already used by the rename they complete, by stream offset.
  std::vector<uint64_t> m_usedMoveTargets;
  // Entries a scan reported, until the kernel's own events that may overlap
  // the scan have all been read.
  std::unordered_map<std::string, ScannedEntry> m_scannedPaths;
  std::deque<Scanned> m_scannedOrder;
  uint64_t m_nextScanId = 1;
  uint64_t m_streamEnd = 0;
  // Directories without a watch, by their parent's wd and their name, with
  // the errno and the file time from which on their content counts as new
  // once they are watched.
  struct UnwatchedInfo {
    int error;
    Stamp since;
    uint32_t seen;  // walk generation that last found it
  };
  std::map<std::pair<int, std::string>, UnwatchedInfo, std::less<>> m_unwatched;
  std::vector<UnwatchedDirectory> m_newlyUnwatched;
  bool m_unwatchedChanged = false;
  TreeState m_state = TreeState::Running;
  std::string m_reason;
  TreeSnapshot m_snapshot;
};

}  // namespace dirmon
