// The fanotify side of a watch: one mark on the whole filesystem that holds
// the watched directory, and the translation of its events into the same
// change records the inotify tree gives, each with the process behind it.
//
// Nothing is added per directory, so the watch is ready as soon as the mark
// is placed, whatever the size of the tree. The price is that the kernel
// reports every change on that filesystem: events are kept only when the
// directory they happened in lies inside the watched tree. Directories are
// known to us by their file handles; the parent and name of a handle are
// found once (open_by_handle_at, then "..") and kept in a map of
// handle -> (parent handle, name), which the rename and deletion records keep
// up to date, in order, so that an event is always placed where its
// directory was when it happened. A path is the chain of names up to the
// root, so it may be longer than the kernel's path calls take.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "watch/change_out.h"
#include "watch/change_source.h"
#include "watch/watch_backend.h"

namespace dirmon {

class FanotifySource : public ChangeSource {
 public:
  // `rootFd`, when not -1, is the directory to watch, already open (O_PATH
  // will do; it stays the caller's): nothing then looks `root` up again, and
  // `root` only names it.
  FanotifySource(std::string root, ChangeOut& out, int rootFd = -1);
  ~FanotifySource() override;
  FanotifySource(const FanotifySource&) = delete;
  FanotifySource& operator=(const FanotifySource&) = delete;

  // Opens the fanotify descriptor and marks the root's filesystem. 0, or the
  // errno of the failure, with `reason` set where fanotify itself is the cause.
  int Open(std::string* reason);
  int Fd() const { return m_fd; }
  // Readable with POLLPRI whenever a filesystem is mounted or unmounted
  // anywhere; then MountsChanged() looks whether the tree's mount is gone.
  int MountsFd() const { return m_mountsFd; }
  void MountsChanged();
  // Reads what the kernel had queued when it was called, no more; false
  // when nothing was.
  bool ReadQueued();

  // Reads what the kernel holds (about `limit` bytes at most) and turns it
  // into records. False when there was nothing to read.
  bool ReadAndTranslate(size_t limit);

  // As a change source: ready at once (the mark covers the whole tree from
  // the start), and only reading.
  size_t Polled(pollfd* fds) const override;
  int Timeout() override { return -1; }
  bool Serve(const pollfd* fds, SourceHost& host) override;
  void Drain(SourceHost& host) override;
  TreeState State() const override { return m_state; }
  const std::string& Reason() const override { return m_reason; }

  // Directory handles known right now (inside the tree or not).
  size_t KnownDirectories() const { return m_nodes.size(); }

 private:
  struct Event {
    uint64_t mask = 0;
    int32_t pid = 0;
    std::string dir, name;    // where it happened (the old place of a rename)
    std::string newDir, newName;  // the new place of a rename
    std::string child;        // the handle of the entry itself
  };
  struct Node {
    std::string parent;  // handle of the directory that holds it
    std::string name;
    // No parent to follow, so outside the tree: the top of the filesystem as
    // the tree's mount shows it, or a directory gone without a record.
    bool top = false;
    // Known to lie outside the tree while m_generation has this value.
    uint64_t outsideIn = 0;
  };
  // What the kernel says of a directory handle now.
  enum class Lookup { Found, Gone, Failed };

  size_t ReadMore(size_t limit);
  bool MayReadAhead() const;
  void Parse(std::span<const uint8_t> data);
  void Translate(size_t index);
  // The path of a directory handle relative to the root, as it was at event
  // `index`; nullopt when it lay outside the tree or cannot be found.
  std::optional<std::string> RelativeOf(const std::string& handle, size_t index);
  Node* FindNode(const std::string& handle, size_t index);
  // Fills `node` with where the directory is now (its verdict "outside" when
  // the kernel's path for it shows so).
  Lookup LookUpNow(const std::string& handle, Node& node);
  Node* NodeFromLaterEvent(const std::string& handle, size_t index);
  bool LaterDirectoryRenames(size_t index) const;
  void NoteProcess(int32_t pid, int pidfd);
  const ChangeProcess* ProcessOf(const Event& event);
  void ForgetProcesses();
  void DropOutsideNodes();
  void End(std::string reason);
  void MarkAbove();
  bool StillMounted() const;

  std::string m_root;      // as given
  int m_givenFd = -1;      // the caller's descriptor of the root, or -1
  std::string m_rootPath;  // the root's real path, for comparing with /proc's links
  ChangeOut& m_out;
  int m_fd = -1;
  int m_mountFd = -1;
  int m_mountsFd = -1;     // /proc/self/mountinfo, polled for mount changes
  uint64_t m_mountId = 0;  // the mount the tree is seen through
  pid_t m_ownPid = 0;
  std::string m_rootHandle;
  // The directories above the root on its own filesystem, up to its top:
  // moving or renaming any of them takes the tree away from the path that
  // was chosen, which ends the watch as the root's own move does. Those on
  // other filesystems (above a mount point) carry a mark of their own that
  // reports their moving or deletion.
  std::unordered_set<std::string> m_aboveHandles;
  std::unordered_map<std::string, Node> m_nodes;
  // Moved on whenever a directory comes into the tree from outside, which
  // may bring any directory known to lie outside along with it.
  uint64_t m_generation = 1;
  static constexpr size_t kNone = SIZE_MAX;
  std::vector<Event> m_events;  // of the read being translated
  // Renames and deletions of directories among m_events, by the directory's
  // handle, in order; and the last rename of a directory.
  std::unordered_map<std::string, std::vector<size_t>> m_directoryFates;
  size_t m_lastDirectoryRename = kNone;
  // The processes behind the read being translated. While its pidfd is held
  // a process is read from /proc when a change inside the tree needs it; past
  // kMaxHeldPidfds it is read at once, so a flood of short-lived processes
  // cannot fill the descriptor table.
  struct Process {
    ChangeProcess info;
    int pidfd = -1;
    bool read = false;
  };
  std::unordered_map<int32_t, Process> m_processes;
  size_t m_heldPidfds = 0;
  std::vector<uint8_t> m_buffer;
  TreeState m_state = TreeState::Running;
  std::string m_reason;
};

}  // namespace dirmon
