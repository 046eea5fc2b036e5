// The Linux side of a watch: one inotify watch for every directory of the
// tree, kept in step with the tree as directories appear, move and vanish,
// and the translation of kernel events into change records.
//
// The tree is put together from parts that each keep one thing: the index
// of watches and names (DirectoryIndex), the walk that adds the watches
// (TreeWalker), the directories left without one (UnwatchedDirectories),
// the record of what has been told (ChangeLedger), and the snapshot that
// tells what lost events hid (TreeSnapshot). The tree itself translates the
// kernel's events, one named step per kind of event.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watch/change_ledger.h"
#include "watch/directory_index.h"
#include "watch/change_out.h"
#include "watch/tree_snapshot.h"
#include "watch/tree_walker.h"
#include "watch/unwatched_directories.h"

namespace dirmon {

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
  bool Walking() const { return m_walker.Walking(); }
  size_t WatchedDirectories() const { return m_index.Size(); }

  // Translates the kernel events in `data` (whole inotify_event records whose
  // first byte is byte `streamOffset` of everything read from the
  // descriptor). Returns how many bytes were used: when an old-name event
  // ends the data, its new-name half may still be on its way, so that event
  // and everything after it are left for the next call, unless `final`.
  // At most `maxEvents` events are translated.
  size_t Translate(std::span<const uint8_t> data, uint64_t streamOffset, bool final,
                   size_t maxEvents = SIZE_MAX);

  TreeState State() const { return m_state; }
  const std::string& Reason() const { return m_reason; }  // UTF-8, for Ended and Failed

  // Directories of the tree that could not be watched (no permission, no
  // descriptors left, ...). Each is watched as soon as its attributes change
  // and it can be.
  size_t UnwatchedCount() const { return m_unwatched.Count(); }
  std::vector<UnwatchedDirectory> FirstUnwatched(size_t count) const { return m_unwatched.First(count); }
  // Those that became unwatched since the last call, in the order found.
  std::vector<UnwatchedDirectory> TakeNewlyUnwatched() { return m_unwatched.TakeNew(); }
  // Whether the set of unwatched directories changed since the last call.
  bool TakeUnwatchedChanged() { return m_unwatched.TakeChanged(); }

  // The snapshot of the tree that tells, after lost events, what changed
  // meanwhile: a word for the user once it was given up (too large), and
  // the looks at changed entries it does while nothing else waits.
  const std::string& SnapshotNotice() const { return m_snapshot.Notice(); }
  bool HasIdleWork() const { return m_snapshot.HasLooks(); }
  void DoIdleWork(size_t budget);
  const TreeSnapshot& Snapshot() const { return m_snapshot; }

 private:
  struct RawEvent;
  using Arrival = TreeWalker::Arrival;

  // The kinds of event, each told as its own step.
  void OnOverflow(uint64_t position);
  void OnParentOfRoot(int wd, uint32_t mask);
  // An event about a watched directory itself, not an entry in it.
  void OnDirectoryItself(int wd, uint32_t mask);
  void OnCreated(const RawEvent& event, const std::string& path, uint64_t position, Arrival arrival);
  void OnDeleted(const RawEvent& event, const std::string& path, uint64_t position);
  void OnChanged(const RawEvent& event, const std::string& path, uint64_t position);
  // An old-name event, whose new-name half is looked for in `data` from
  // `ahead` on. False when it is not there yet and may still come.
  bool OnMovedFrom(const RawEvent& event, const std::string& path, uint64_t position,
                   std::span<const uint8_t> data, size_t ahead, uint64_t streamOffset, bool final);

  // Watches a directory that has just arrived and what it holds.
  void Arrive(int parentWd, std::string_view name, Arrival arrival, FileStamp since = {});
  // A directory we could not read may have become readable.
  void RetryUnwatched(int parentWd, std::string_view name);
  void RetryUnwatchedBelow(int parentWd);
  // Drops the watches of `wd` and everything below it. `dropped`: the
  // kernel has removed the watch of `wd` itself already.
  void Retire(int wd, bool dropped = false);
  void Reparent(int wd, int newParent, std::string name);
  void Rescan();
  void FinishRescan();
  // Closes what one translation or batch of looks kept open.
  void Settle();
  // What the snapshot needs of the tree.
  std::string DirectoryPath(int wd) const override { return m_index.RelativePath(wd); }
  bool PlaceOf(int wd, int& parentWd, std::string& name) const override {
    return m_index.PlaceOf(wd, parentWd, name);
  }
  int ChildOf(int parentWd, std::string_view name) const override { return m_index.FindChild(parentWd, name); }
  int OpenDirectory(int wd) override { return m_index.Open(wd, O_PATH | O_DIRECTORY | O_CLOEXEC); }
  int OpenForListing(int wd) override;
  void Fail(std::string reason);
  void End(std::string reason);

  int m_fd;
  ChangeOut& m_out;
  DirectoryIndex m_index;
  ChangeLedger m_ledger;
  UnwatchedDirectories m_unwatched;
  TreeSnapshot m_snapshot;
  TreeWalker m_walker;
  TreeState m_state = TreeState::Running;
  std::string m_reason;
};

}  // namespace dirmon
