#include "watch/inotify_tree.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/events.h"

namespace dirmon {
namespace {

// The parents of the root are watched only for being moved or deleted: the
// root's path is theirs too. IN_MASK_ADD keeps whatever else this instance
// watches on them.
constexpr uint32_t kParentMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// How far ahead an old-name event looks for its new-name half. The kernel
// queues the two back to back; only events of other processes can come
// between them.
constexpr int kMoveLookahead = 128;

}  // namespace

struct InotifyTree::RawEvent {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string_view name;
  size_t size;  // bytes of the whole record
};

namespace {

// Reads the event at `offset`; false when no whole event starts there.
template <typename Event>
bool ReadEvent(std::span<const uint8_t> data, size_t offset, Event& event) {
  if (offset + sizeof(inotify_event) > data.size()) return false;
  inotify_event head;
  std::memcpy(&head, data.data() + offset, sizeof head);
  if (offset + sizeof head + head.len > data.size()) return false;
  const char* name = reinterpret_cast<const char*>(data.data() + offset + sizeof head);
  event.wd = head.wd;
  event.mask = head.mask;
  event.cookie = head.cookie;
  event.name = std::string_view(name, strnlen(name, head.len));
  event.size = sizeof head + head.len;
  return true;
}

}  // namespace

InotifyTree::InotifyTree(int fd, std::string root, ChangeOut& out)
    : m_fd(fd),
      m_out(out),
      m_index(std::move(root)),
      m_ledger(fd, out),
      m_unwatched(m_index),
      m_snapshot(*this, m_ledger, 0),
      m_walker(fd, m_index, m_unwatched, m_snapshot, m_ledger) {}

InotifyTree::~InotifyTree() = default;

void InotifyTree::UseThreadWorkingDirectory() { m_walker.UseThreadWorkingDirectory(); }

int InotifyTree::WatchRoot() {
  // The watch thread may work from a directory of its own: the root's name
  // must not depend on the working directory.
  m_index.MakeRootAbsolute();
  // The root itself may be reached through a symbolic link; nothing below it is.
  // No descriptor of the tree is kept open between uses: an open directory
  // is not gone for the kernel, which then holds back its deletion events.
  const int rootFd = ::open(m_index.RootPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return errno;
  struct stat info;
  if (::fstat(rootFd, &info) != 0) {
    const int error = errno;
    ::close(rootFd);
    return error;
  }
  bool linksCount = false;
  if (struct statfs fs; ::fstatfs(rootFd, &fs) == 0) {
    linksCount = fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC || fs.f_type == XFS_SUPER_MAGIC;
  }
  m_walker.Prepare(info.st_dev, linksCount);
  const int wd = AddWatchByFd(m_fd, rootFd, kDirectoryWatchMask);
  if (wd < 0) {
    const int error = errno;
    ::close(rootFd);
    return error;
  }
  m_index.AddRoot(wd, info.st_ino, m_walker.Generation());

  // The root's path goes through each of its parents: when one of them is
  // moved or deleted, the path names something else. Their identity is
  // watched through "..", so a symbolic link in the given path does not
  // matter. A parent that may not be read stays unwatched.
  struct stat child = info;
  int current = ::openat(rootFd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ::close(rootFd);
  while (current >= 0) {
    struct stat parent;
    if (::fstat(current, &parent) != 0 || (parent.st_dev == child.st_dev && parent.st_ino == child.st_ino)) break;
    const int parentWd = AddWatchByFd(m_fd, current, kParentMask);
    if (parentWd >= 0) m_index.AddParent(parentWd);
    child = parent;
    const int next = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  if (current >= 0) ::close(current);

  m_walker.QueueRoot(wd);
  return 0;
}

int InotifyTree::OpenForListing(int wd) {
  const DirectoryIndex::Node* node = m_index.Find(wd);
  if (node == nullptr) return -1;
  const int parentWd = node->parent;
  if (parentWd < 0) return m_index.Open(wd, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Directories left for later come in runs of one parent: its descriptor
  // is kept until the batch ends (DoIdleWork).
  const int parentFd = m_walker.ArrivalParent(parentWd);
  if (parentFd < 0) return -1;
  const int fd = ::openat(parentFd, node->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &info) != 0 || info.stx_ino != node->inode) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void InotifyTree::DoIdleWork(size_t budget) {
  m_snapshot.Look(budget);
  m_walker.ForgetArrivalParent();
}

void InotifyTree::ContinueWalk(size_t budget) {
  if (m_state == TreeState::Running) m_walker.Continue(budget);
  if (m_walker.Failed()) Fail(m_walker.Failure());
  if (!Walking() && m_walker.Rescanning()) FinishRescan();
  m_walker.LeaveWorkingDirectory();
}

void InotifyTree::Arrive(int parentWd, std::string_view name, Arrival arrival, FileStamp since) {
  m_walker.WatchArrived(parentWd, name, arrival, since);
  if (m_walker.Failed()) Fail(m_walker.Failure());
}

void InotifyTree::RetryUnwatched(int parentWd, std::string_view name) {
  FileStamp since;
  if (m_unwatched.Find(parentWd, name, since)) Arrive(parentWd, name, Arrival::Readable, since);
}

void InotifyTree::RetryUnwatchedBelow(int parentWd) {
  if (m_unwatched.Empty()) return;
  for (const std::string& name : m_unwatched.NamesIn(parentWd)) RetryUnwatched(parentWd, name);
}

void InotifyTree::Retire(int wd, bool dropped) {
  // Drop the watches of a directory and everything below it: it has left the
  // tree. Events still queued for them are ignored until the kernel confirms
  // the removal.
  m_walker.ForgetArrivalParent();
  m_index.RemoveSubtree(wd, [&](int next) {
    m_unwatched.ForgetBelow(next);
    m_snapshot.Forget(next);
    m_walker.LeaveIfIn(next);
    if (next != wd || !dropped) {
      ::inotify_rm_watch(m_fd, next);
      m_index.MarkRetired(next);
    }
  });
}

void InotifyTree::Reparent(int wd, int newParent, std::string name) {
  m_walker.ForgetArrivalParent();
  m_index.Reparent(wd, newParent, std::move(name));
}

void InotifyTree::Rescan() {
  // After lost events the tree may hold directories nobody watches yet, and
  // our map may hold directories that are gone. Walk everything again,
  // quietly: the lost events are not invented.
  m_walker.StartRescan(m_index.RootWd());
  m_snapshot.StartRescan();
  m_ledger.Clear();
}

void InotifyTree::FinishRescan() {
  m_walker.EndRescan();
  const std::vector<int> stale = m_index.NotSeen(m_walker.Generation());
  m_snapshot.FinishRescan(stale);
  for (int wd : stale) Retire(wd);
  m_unwatched.ForgetUnseen(m_walker.Generation());
}

void InotifyTree::Settle() {
  m_walker.ForgetArrivalParent();
  m_walker.LeaveWorkingDirectory();
}

void InotifyTree::Fail(std::string reason) {
  if (m_state != TreeState::Running) return;
  m_state = TreeState::Failed;
  m_reason = std::move(reason);
}

void InotifyTree::End(std::string reason) {
  if (m_state != TreeState::Running) return;
  m_state = TreeState::Ended;
  m_reason = std::move(reason);
}

// The events of one read, in the order the kernel queued them. Those about
// the tree's own watches go by the kind of event; the rest are watches the
// tree no longer knows, or the parents of the root.
size_t InotifyTree::Translate(std::span<const uint8_t> data, uint64_t streamOffset, bool final,
                              size_t maxEvents) {
  m_ledger.SetStreamEnd(streamOffset + data.size());
  size_t offset = 0;
  RawEvent event;
  for (size_t count = 0; count < maxEvents && m_state == TreeState::Running && ReadEvent(data, offset, event);
       ++count) {
    const uint64_t position = streamOffset + offset;
    const size_t eventStart = offset;
    offset += event.size;
    m_ledger.AtEvent(position);

    if (event.mask & IN_Q_OVERFLOW) {
      OnOverflow(position);
      continue;
    }
    if (m_ledger.MoveTargetUsed(position)) continue;
    if (m_index.IsParent(event.wd)) {
      OnParentOfRoot(event.wd, event.mask);
      continue;
    }
    if (m_index.IsRetired(event.wd)) {
      if (event.mask & IN_IGNORED) m_index.ForgetRetired(event.wd);
      continue;
    }
    if (!m_index.Has(event.wd)) continue;  // a watch we no longer know
    if (event.name.empty() || (event.mask & (IN_UNMOUNT | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
      OnDirectoryItself(event.wd, event.mask);
      continue;
    }

    const std::string& path = m_index.EventPath(event.wd, event.name);
    if (event.mask & IN_CREATE) {
      OnCreated(event, path, position, Arrival::Made);
    } else if (event.mask & IN_DELETE) {
      OnDeleted(event, path, position);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      OnChanged(event, path, position);
    } else if (event.mask & IN_MOVED_FROM) {
      if (!OnMovedFrom(event, path, position, data, offset, streamOffset, final)) {
        // The other half may be on its way: this event waits for the next read.
        Settle();
        m_snapshot.Reached(streamOffset + eventStart);
        return eventStart;
      }
    } else if (event.mask & IN_MOVED_TO) {
      // Moved in from outside the tree: a creation. A directory brings its
      // contents along; those are watched, and reported only where they
      // changed after the move.
      OnCreated(event, path, position, Arrival::MovedIn);
    }
  }
  Settle();
  m_snapshot.Reached(streamOffset + offset);
  return m_state == TreeState::Running ? offset : data.size();
}

void InotifyTree::OnOverflow(uint64_t position) {
  m_snapshot.Overflow(position);
  m_out.EventsLost();
  Rescan();
}

void InotifyTree::OnParentOfRoot(int wd, uint32_t mask) {
  // A parent of the root moved or went away: the root's path no longer
  // names the directory we watch, and every path we would report is wrong
  // from here on.
  if (mask & IN_MOVE_SELF) {
    End("监视的目录的上级目录已被移走或改名");
  } else if (mask & (IN_DELETE_SELF | IN_UNMOUNT)) {
    End("监视的目录的上级目录已不存在");
  } else if (mask & IN_IGNORED) {
    m_index.ForgetParent(wd);
  }
}

void InotifyTree::OnDirectoryItself(int wd, uint32_t mask) {
  if (mask & IN_UNMOUNT) {
    End("监视的目录所在的文件系统已被卸载");
  } else if (mask & IN_IGNORED) {
    if (wd == m_index.RootWd()) {
      End("监视的目录已不存在");
    } else {
      Retire(wd, true);
    }
  } else if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // Below the root these are told by the parent's events as well.
    if (wd == m_index.RootWd()) End((mask & IN_DELETE_SELF) ? "监视的目录已被删除" : "监视的目录已被移走或改名");
  } else if (mask & IN_ATTRIB) {
    // The directory's own change; its parent reports it. Its unwatched
    // subdirectories may be reachable now (it may be searched again).
    RetryUnwatchedBelow(wd);
  }
}

void InotifyTree::OnCreated(const RawEvent& event, const std::string& path, uint64_t position, Arrival arrival) {
  const bool isDirectory = (event.mask & IN_ISDIR) != 0;
  m_snapshot.Created(event.wd, event.name, isDirectory);
  if (!m_ledger.TellCreated(path, position)) return;  // a listing told it already
  if (isDirectory && m_index.FindChild(event.wd, event.name) < 0) Arrive(event.wd, event.name, arrival);
}

void InotifyTree::OnDeleted(const RawEvent& event, const std::string& path, uint64_t position) {
  m_snapshot.Removed(event.wd, event.name);
  m_ledger.TellRemoved(path, position);
  if (event.mask & IN_ISDIR) m_unwatched.Forget(event.wd, event.name);
}

void InotifyTree::OnChanged(const RawEvent& event, const std::string& path, uint64_t position) {
  m_snapshot.Changed(event.wd, event.name);
  m_ledger.TellModified(path, position);
  // A directory we could not read may have become readable.
  if ((event.mask & IN_ISDIR) && (event.mask & IN_ATTRIB)) RetryUnwatched(event.wd, event.name);
}

bool InotifyTree::OnMovedFrom(const RawEvent& event, const std::string& path, uint64_t position,
                              std::span<const uint8_t> data, size_t ahead, uint64_t streamOffset, bool final) {
  // Find the new-name half by its cookie.
  RawEvent target{};
  bool found = false;
  bool endOfData = true;
  for (int seen = 0; seen < kMoveLookahead; ++seen) {
    if (!ReadEvent(data, ahead, target)) break;
    if ((target.mask & IN_MOVED_TO) && target.cookie == event.cookie) {
      found = true;
      break;
    }
    ahead += target.size;
    if (seen + 1 == kMoveLookahead) endOfData = false;
  }
  if (!found && endOfData && !final) return false;
  const bool isDirectory = (event.mask & IN_ISDIR) != 0;
  if (isDirectory) m_unwatched.Forget(event.wd, event.name);
  const int movedWd = isDirectory ? m_index.FindChild(event.wd, event.name) : -1;
  if (found && m_index.Has(target.wd) && !m_index.IsRetired(target.wd)) {
    m_ledger.UseMoveTarget(streamOffset + ahead);
    const std::string newPath = JoinPath(m_index.RelativePath(target.wd), target.name);
    m_snapshot.Moved(event.wd, event.name, target.wd, target.name, isDirectory);
    m_ledger.TellRenamed(path, newPath, position);
    if (movedWd >= 0) {
      Reparent(movedWd, target.wd, std::string(target.name));
    } else if (isDirectory) {
      // It was not watched where it came from; it is now.
      Arrive(target.wd, target.name, Arrival::MovedIn);
    }
  } else {
    // Moved out of the tree (or into a part of it we do not watch).
    if (found) m_ledger.UseMoveTarget(streamOffset + ahead);
    m_snapshot.Removed(event.wd, event.name);
    m_ledger.TellMovedOut(path, position);
    if (movedWd >= 0) Retire(movedWd);
  }
  return true;
}

}  // namespace dirmon
