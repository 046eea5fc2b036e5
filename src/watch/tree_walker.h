// The walk of an inotify tree: it lists directories and adds a watch for
// every subdirectory it finds, in the background from the watched directory
// down (a few directories deep at once), at once below a directory that has
// just arrived, and again over the whole tree after lost events. While it
// lists it tells the entries that are new without an event of their own
// (born before their directory's watch), and fills the snapshot.
//
// Directories are opened and watched from their parent, never through the
// whole path (openat on the parent's descriptor; the watch added by name from
// the parent as the watch thread's own working directory, or through
// /proc/self/fd/N), so neither the depth of the tree nor the length of its
// paths is limited by the kernel's path calls.
#pragma once

#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "watch/file_stamp.h"

namespace dirmon {

class ChangeLedger;
class DirectoryIndex;
class TreeSnapshot;
class UnwatchedDirectories;

// Everything that changes a name or the content or metadata of an entry;
// opening, reading and closing are not changes. IN_DONT_FOLLOW must not be
// used: watches are added through /proc/self/fd/N, itself a link.
inline constexpr uint32_t kDirectoryWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                                IN_ONLYDIR;
// Adds a watch for the directory open as `dirFd`, through /proc/self/fd.
int AddWatchByFd(int inotifyFd, int dirFd, uint32_t mask);

class TreeWalker {
 public:
  TreeWalker(int inotifyFd, DirectoryIndex& index, UnwatchedDirectories& unwatched, TreeSnapshot& snapshot,
             ChangeLedger& ledger);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // See InotifyTree::UseThreadWorkingDirectory.
  void UseThreadWorkingDirectory();
  // Leaves the working directory (for "/"), which keeps its directory busy.
  void LeaveWorkingDirectory();
  // Leaves it if it is the directory `wd`, which leaves the tree.
  void LeaveIfIn(int wd) {
    if (wd == m_cwdWd) LeaveWorkingDirectory();
  }

  // The watched directory is on the file system `device`; `linksCount`:
  // that file system counts a directory's subdirectories in its link count.
  // Called just before the root's watch is added: what is born from then on
  // in a directory the walk has not reached yet is reported as created.
  void Prepare(dev_t device, bool linksCount);
  // Queues the watched directory for the first walk.
  void QueueRoot(int rootWd);
  // Adds watches for at most `budget` more directories of the walk.
  void Continue(size_t budget);
  bool Walking() const { return !m_frames.empty() || !m_walk.empty(); }

  // Watches a directory that has just arrived (created, moved in, made
  // readable) and everything below it.
  enum class Arrival { Made, MovedIn, Readable };
  void WatchArrived(int parentWd, std::string_view name, Arrival arrival, FileStamp since);

  // After lost events: walks everything again, quietly (the lost events are
  // not invented), following directories that moved.
  void StartRescan(int rootWd);
  void EndRescan() { m_rescanning = false; }
  bool Rescanning() const { return m_rescanning; }
  // The walk generation: every directory a walk finds is marked with it.
  uint32_t Generation() const { return m_generation; }

  // A descriptor (O_PATH) of the watched directory `parentWd`, kept while
  // directories of the same parent follow; see ForgetArrivalParent.
  int ArrivalParent(int parentWd);
  // Closes it: no descriptor of the tree stays open beyond one translation
  // or one batch of looks (an open directory holds back the kernel's events
  // about its deletion).
  void ForgetArrivalParent();

  // Set when the kernel's limit of watches was reached: the watch fails.
  bool Failed() const { return !m_failure.empty(); }
  const std::string& Failure() const { return m_failure; }

 private:
  // What a listing reports of the entries it finds.
  struct Reporting {
    enum Kind : uint8_t {
      Nothing,     // only watch (the walk after lost events)
      Everything,  // a directory just made: all of it is new
      Since,       // entries born at or after `since` are new; see below
    } kind = Nothing;
    FileStamp since;
    bool modifications = false;  // also entries changed since then, as modified
    bool visitKnown = false;     // descend into directories already watched too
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
    FileStamp changed;        // status change (ctime)
    FileStamp modified;       // last change of its entries (mtime)
    uint32_t links = 0;       // its link count: 2 + subdirectories where counted
    bool afterWatch = false;  // read after its watch was added
    uint64_t inode = 0;       // where read by AddChild
    int64_t size = 0;
  };
  struct Pending {
    int wd;
    Reporting reporting;
  };
  enum class AddResult { Added, Known, Skipped, Unwatched };

  // Opens the watched directory `wd` to list it, with its times.
  int OpenForWalk(int wd, Times& times);
  // Opens and watches the directory `name` in the watched directory
  // `parentWd`, whose descriptor is `parentFd`. On Added and Known, `wd` and
  // `fd` (open, the caller closes it) and `times` are set.
  AddResult AddChild(int parentWd, int parentFd, std::string_view name, int& wd, int& fd, Times& times);
  // Lists the directories of `frames` depth first, and then those of
  // `queue`, watching what they hold; at most `budget` directories, when
  // `budget` is not null.
  void RunFrames(std::vector<Frame>& frames, std::deque<Pending>& queue, size_t* budget);
  void PushFrame(std::vector<Frame>& frames, std::deque<Pending>& queue, int wd, int fd,
                 const Reporting& reporting, const Times& times);
  void CloseFrame(Frame& frame);
  // The next entry of a listing (a struct dirent64), or null at its end.
  static const void* NextEntry(Frame& frame);
  static FileStamp MoveTime(FileStamp changed, FileStamp modified);
  // Reports one entry of a listing as its reporting says; the action
  // reported, or 0.
  int32_t ReportEntry(Frame& frame, const char* name);

  int m_fd;
  DirectoryIndex& m_index;
  UnwatchedDirectories& m_unwatched;
  TreeSnapshot& m_snapshot;
  ChangeLedger& m_ledger;
  dev_t m_rootDevice = 0;
  // The file system counts a directory's subdirectories in its link count,
  // so one with two links holds none.
  bool m_linksCountSubdirectories = false;
  // The walk's start: what was born after it in a directory the walk has not
  // reached yet is reported as created.
  FileStamp m_walkStart;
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
  // descriptor (O_PATH), while one translation lasts.
  int m_arrivalParentWd = -1;
  int m_arrivalParentFd = -1;
  std::string m_failure;  // UTF-8
};

}  // namespace dirmon
