#include "watch/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "watch/watch.h"
#include "watch/watch_errors.h"

namespace dirmon {
namespace testing {
std::atomic<size_t> g_watchLimit{0};
void LimitWatches(size_t count) { g_watchLimit.store(count); }
}  // namespace testing

namespace {

// Everything that changes a name or the content or metadata of an entry;
// opening, reading and closing are not changes. IN_DONT_FOLLOW must not be
// used: watches are added through /proc/self/fd/N, itself a link.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                IN_ONLYDIR;
// The parents of the root are watched only for being moved or deleted: the
// root's path is theirs too. IN_MASK_ADD keeps whatever else this instance
// watches on them.
constexpr uint32_t kParentMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// How far ahead an old-name event looks for its new-name half. The kernel
// queues the two back to back; only events of other processes can come
// between them.
constexpr int kMoveLookahead = 128;

// Directories a walk keeps open at once. Deeper directories are opened again
// from the root when their turn comes, so depth costs no descriptors.
constexpr size_t kOpenFrames = 48;

// Bytes of directory entries read at once.
constexpr size_t kListBytes = 32 * 1024;
// A directory without subdirectories whose entries take at most this much
// (as its size tells) is listed for the snapshot after the walk.
constexpr int64_t kListLaterBytes = 64 * 1024;

// The longest piece of a relative path opened in one call; longer paths are
// opened piece by piece, each from the descriptor of the one before.
constexpr size_t kPathPiece = 3072;

// A scanned entry is remembered at least this long, so that a creation event
// the kernel queues a moment after the entry became visible is still matched.
constexpr auto kScanMemory = std::chrono::milliseconds(100);

struct RawEvent {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string_view name;
  size_t size;  // bytes of the whole record
};

// Reads the event at `offset`; false when no whole event starts there.
bool ReadEvent(std::span<const uint8_t> data, size_t offset, RawEvent& event) {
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

int AddWatchByFd(int inotifyFd, int dirFd, uint32_t mask) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirFd);
  return ::inotify_add_watch(inotifyFd, path, mask);
}

// One step of a relative path below `dirFd`, never through a symbolic link.
std::atomic<bool> g_noOpenat2{false};
int OpenStep(int dirFd, const std::string& path, int flags) {
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS && errno != EPERM) return -1;
      break;
    }
    g_noOpenat2.store(true, std::memory_order_relaxed);  // an older kernel or a filter
  }
  // Name by name, each without following a link.
  int current = dirFd;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, end - start);
    const bool last = end == path.size();
    const int next =
        ::openat(current, name.c_str(), (last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW);
    const int error = errno;
    if (current != dirFd) ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    if (last) return next;
    current = next;
    start = end + 1;
  }
}

// Opens `relative` below `base` however long it is.
int OpenBeneath(int base, std::string_view relative, int flags) {
  int current = base;
  size_t start = 0;
  for (;;) {
    size_t end = relative.size();
    if (end - start > kPathPiece) {
      end = relative.rfind('/', start + kPathPiece);
      if (end == std::string_view::npos || end <= start) {
        if (current != base) ::close(current);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    const bool last = end == relative.size();
    const int next = OpenStep(current, std::string(relative.substr(start, end - start)),
                              last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (current != base) ::close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    if (last) return next;
    current = next;
    start = end + 1;
  }
}

}  // namespace

namespace {
template <typename Stamp>
Stamp ToStamp(const struct statx_timestamp& time) {
  return {time.tv_sec, time.tv_nsec};
}
// The time the file system would stamp a change with now, later than every
// stamp it gave before and no later than any it gives after. The kernel
// stamps files with a coarse clock, but a file whose change time was looked
// at gets a fine stamp at its next change, and every later coarse stamp is
// kept at or after that one; so a scratch file is looked at, changed and
// looked at again. Where that fails, the fine clock stands in (a change in
// the same tick as this call may then count as older).
template <typename Stamp>
Stamp FileSystemNow() {
  struct statx info;
  const int fd = ::memfd_create("dirmon-clock", MFD_CLOEXEC);
  const bool stamped = fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &info) == 0 &&
                       ::fchmod(fd, 0600) == 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &info) == 0;
  if (fd >= 0) ::close(fd);
  if (stamped) return {info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}
}  // namespace

// When a directory was moved, from its times read a moment later. The move
// set its change time and left its modification time alone. While its
// modification time is the older, nothing happened in it since, and the
// change time is the move's. Otherwise entries were added or removed in it
// after the move, which set both times later than the move; the file system
// stamps a new entry a moment before its directory, and under a fine-grained
// clock that moment shows. So the arrival is then taken a little earlier: a
// change this soon after the move is reported, and content made this soon
// before it is taken for new.
InotifyTree::Stamp InotifyTree::MoveTime(Stamp changed, Stamp modified) {
  if (modified < changed) return changed;
  constexpr int64_t kSlackNs = 20'000'000;
  int64_t ns = changed.sec * 1'000'000'000 + changed.nsec - kSlackNs;
  return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

InotifyTree::InotifyTree(int fd, std::string root, ChangeOut& out)
    : m_fd(fd), m_root(std::move(root)), m_out(out), m_snapshot(*this, out, 0) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

InotifyTree::~InotifyTree() {
  ForgetArrivalParent();
  for (Frame& frame : m_frames) CloseFrame(frame);
}

int InotifyTree::WatchRoot() {
  // The watch thread may work from a directory of its own: the root's name
  // must not depend on the working directory.
  if (!m_root.empty() && m_root[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) m_root = JoinPath(cwd, m_root);
  }
  // The root itself may be reached through a symbolic link; nothing below it is.
  // No descriptor of the tree is kept open between uses: an open directory
  // is not gone for the kernel, which then holds back its deletion events.
  const int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return errno;
  struct stat info;
  if (::fstat(rootFd, &info) != 0) {
    const int error = errno;
    ::close(rootFd);
    return error;
  }
  m_rootDevice = info.st_dev;
  if (struct statfs fs; ::fstatfs(rootFd, &fs) == 0) {
    m_linksCountSubdirectories = fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC ||
                                 fs.f_type == XFS_SUPER_MAGIC;
  }
  // Whatever is born from now on in a directory the walk has not reached
  // yet has no event of its own: the walk reports it.
  m_walkStart = FileSystemNow<Stamp>();
  m_snapshot.SetWalkStart(m_walkStart.Ns());
  const int wd = AddWatchByFd(m_fd, rootFd, kWatchMask);
  if (wd < 0) {
    const int error = errno;
    ::close(rootFd);
    return error;
  }
  m_rootWd = wd;
  Node& root = m_nodes[wd];
  root.inode = info.st_ino;
  root.seen = m_generation;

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
    if (parentWd >= 0 && m_nodes.count(parentWd) == 0) m_parents.insert(parentWd);
    child = parent;
    const int next = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  if (current >= 0) ::close(current);

  Reporting walk;
  walk.kind = Reporting::Since;
  walk.since = m_walkStart;
  m_walk.push_back({wd, walk});
  return 0;
}

std::string InotifyTree::RelativePath(int wd) const {
  // Collect the names from the directory up to the root, then join them.
  std::vector<const std::string*> parts;
  size_t length = 0;
  for (auto it = m_nodes.find(wd); it != m_nodes.end() && it->first != m_rootWd;
       it = m_nodes.find(it->second.parent)) {
    parts.push_back(&it->second.name);
    length += it->second.name.size() + 1;
  }
  std::string path;
  path.reserve(length);
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!path.empty()) path.push_back('/');
    path.append(**part);
  }
  return path;
}

int InotifyTree::OpenNode(int wd, bool forListing, Times* times) {
  auto node = m_nodes.find(wd);
  if (node == m_nodes.end()) return -1;
  const int flags = (forListing ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
  int fd = -1;
  if (wd == m_rootWd) {
    fd = ::open(m_root.c_str(), flags);
  } else if (const int rootFd = ::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); rootFd >= 0) {
    // The root's path is checked below it only through the names of the
    // tree; a root replaced meanwhile has ended the watch by then.
    fd = OpenBeneath(rootFd, RelativePath(wd), flags | O_NOFOLLOW);
    ::close(rootFd);
  }
  if (fd < 0) return -1;
  // Our names may be behind the tree (a rename whose event is still queued):
  // only the directory we watch will do.
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_CTIME | STATX_MTIME | STATX_NLINK | STATX_SIZE, &info) != 0 ||
      info.stx_ino != node->second.inode) {
    ::close(fd);
    return -1;
  }
  if (times != nullptr) {
    *times = {ToStamp<Stamp>(info.stx_ctime), ToStamp<Stamp>(info.stx_mtime), info.stx_nlink, true, info.stx_ino,
              static_cast<int64_t>(info.stx_size)};
  }
  return fd;
}

int InotifyTree::OpenForListing(int wd) {
  auto node = m_nodes.find(wd);
  if (node == m_nodes.end()) return -1;
  const int parentWd = node->second.parent;
  if (parentWd < 0) return OpenNode(wd, true);
  // Directories left for later come in runs of one parent: its descriptor
  // is kept until the batch ends (DoIdleWork).
  if (m_arrivalParentWd != parentWd) {
    ForgetArrivalParent();
    m_arrivalParentFd = OpenNode(parentWd, false);
    if (m_arrivalParentFd < 0) return -1;
    m_arrivalParentWd = parentWd;
  }
  const int fd =
      ::openat(m_arrivalParentFd, node->second.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct statx info;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &info) != 0 || info.stx_ino != node->second.inode) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void InotifyTree::DoIdleWork(size_t budget) {
  m_snapshot.Look(budget);
  ForgetArrivalParent();
}

bool InotifyTree::PlaceOf(int wd, int& parentWd, std::string& name) const {
  auto it = m_nodes.find(wd);
  if (it == m_nodes.end()) return false;
  parentWd = wd == m_rootWd ? -1 : it->second.parent;
  name = it->second.name;
  return true;
}

int InotifyTree::FindChild(int parentWd, std::string_view name) const {
  auto child = m_children.find({parentWd, name});
  return child == m_children.end() ? -1 : child->second;
}

InotifyTree::AddResult InotifyTree::AddChild(int parentWd, int parentFd, std::string_view name, int& wd,
                                             int& fd, Times& times) {
  const std::string childName(name);
  const int childFd = ::openat(parentFd, childName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (childFd < 0) {
    // ENOENT, ENOTDIR, ELOOP: it vanished, was replaced, or is a symbolic
    // link; its own events tell the rest.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return AddResult::Skipped;
    MarkUnwatched(parentWd, name, errno);
    return AddResult::Unwatched;
  }
  const size_t limit = testing::g_watchLimit.load(std::memory_order_relaxed);
  int added;
  if (limit != 0 && m_nodes.size() >= limit) {
    errno = ENOSPC;
    added = -1;
  } else if (m_threadCwd && (m_cwdWd == parentWd || (::fchdir(parentFd) == 0 && (m_cwdWd = parentWd) >= 0))) {
    // By name from the parent: one step for the kernel, never through a
    // link. Should the name be given to another directory between the
    // open above and this call, the watch is that one's, as with any
    // watch by path; the parent's events about the name follow.
    added = ::inotify_add_watch(m_fd, childName.c_str(), kWatchMask | IN_DONT_FOLLOW);
  } else {
    added = AddWatchByFd(m_fd, childFd, kWatchMask);
  }
  if (added < 0) {
    const int error = errno;
    ::close(childFd);
    if (error == ENOSPC) {
      Fail(WatchLimitReason());
    } else if (error != ENOENT) {
      MarkUnwatched(parentWd, name, error);
      return AddResult::Unwatched;
    }
    return AddResult::Skipped;
  }
  // Its identity, times and links, read once it is watched: whatever
  // changes in it from the watch on has its own events.
  struct statx info;
  if (::statx(childFd, "", AT_EMPTY_PATH, STATX_INO | STATX_CTIME | STATX_MTIME | STATX_NLINK | STATX_SIZE, &info) !=
          0 ||
      makedev(info.stx_dev_major, info.stx_dev_minor) != m_rootDevice) {
    // Never into another file system: the watch goes again, unless it is
    // one we held before (the kernel gives a directory one watch).
    if (m_nodes.count(added) == 0 && m_parents.count(added) == 0) {
      ::inotify_rm_watch(m_fd, added);
      m_retired.insert(added);
    }
    ::close(childFd);
    return AddResult::Skipped;
  }
  ForgetUnwatched(parentWd, name);
  times = {ToStamp<Stamp>(info.stx_ctime), ToStamp<Stamp>(info.stx_mtime), info.stx_nlink, true, info.stx_ino,
           static_cast<int64_t>(info.stx_size)};
  auto known = m_nodes.find(added);
  if (known != m_nodes.end()) {
    // The same directory seen again: found by the walk and by an event, or
    // reached twice through a bind mount. A rescan after lost events may find
    // it renamed: follow it there. Each directory is visited once a walk.
    const bool first = known->second.seen != m_generation;
    known->second.seen = m_generation;
    // The name may still be held by a directory this rescan has not found
    // yet: one deleted, or moved elsewhere, while events were lost. The
    // name is this one's now.
    const int holder = FindChild(parentWd, name);
    const bool nameFree = holder < 0 || (holder != added && m_nodes.count(holder) != 0 &&
                                         m_nodes.at(holder).seen != m_generation);
    if (m_rescanning && added != m_rootWd &&
        (known->second.parent != parentWd || known->second.name != name) && nameFree) {
      m_snapshot.DirectoryMoved(added, known->second.parent, known->second.name);
      Reparent(added, parentWd, childName);
    }
    if (!first || added == m_rootWd || m_parents.count(added) != 0) {
      ::close(childFd);
      return AddResult::Skipped;
    }
    wd = added;
    fd = childFd;
    return AddResult::Known;
  }
  m_retired.erase(added);
  Node& node = m_nodes[added];
  node.inode = info.stx_ino;
  node.seen = m_generation;
  Attach(added, parentWd, childName);
  wd = added;
  fd = childFd;
  return AddResult::Added;
}

void InotifyTree::CloseFrame(Frame& frame) {
  if (frame.fd >= 0) ::close(frame.fd);
  frame.fd = -1;
  if (frame.buffer) m_spareBuffers.push_back(std::move(frame.buffer));
}

const void* InotifyTree::NextEntry(Frame& frame) {
  if (frame.position >= frame.length) {
    if (frame.ended) return nullptr;
    ssize_t n;
    do {
      n = ::getdents64(frame.fd, frame.buffer.get(), kListBytes);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      frame.ended = true;
      return nullptr;
    }
    frame.length = static_cast<size_t>(n);
    frame.position = 0;
  }
  const auto* entry = reinterpret_cast<const dirent64*>(frame.buffer.get() + frame.position);
  frame.position += entry->d_reclen;
  return entry;
}

void InotifyTree::UseThreadWorkingDirectory() {
  m_threadCwd = ::unshare(CLONE_FS) == 0;
  m_cwdWd = -1;
}

void InotifyTree::LeaveWorkingDirectory() {
  // A working directory keeps its directory busy like an open descriptor:
  // its deletion would not be told, and its file system could not be
  // unmounted.
  if (m_cwdWd < 0) return;
  [[maybe_unused]] int result = ::chdir("/");
  m_cwdWd = -1;
}

void InotifyTree::PushFrame(std::vector<Frame>& frames, std::deque<Pending>& queue, int wd, int fd,
                            const Reporting& reporting, const Times& times) {
  // Only a directory whose entries changed since `since` can hold a new one;
  // a changed file inside does not change the directory.
  bool examine = reporting.kind == Reporting::Since &&
                 (reporting.modifications || times.modified >= reporting.since);
  // The snapshot needs the entries of a directory without subdirectories
  // too, but not before the tree is ready: a small one is listed while the
  // watch is idle; a large one, or one a rescan compares, now.
  const bool listLater = m_snapshot.Keeping() && !m_rescanning && times.size <= kListLaterBytes;
  if (m_linksCountSubdirectories && (!m_snapshot.Keeping() || listLater) &&
      reporting.kind != Reporting::Everything && !examine && times.links == 2) {
    // Nothing to report in it and no subdirectory to watch: no listing.
    // What was made in it just before its watch shows only in the links and
    // times read after the watch.
    struct statx info;
    if (times.afterWatch ||
        (::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK | STATX_MTIME, &info) == 0 && info.stx_nlink == 2 &&
         (reporting.kind != Reporting::Since || ToStamp<Stamp>(info.stx_mtime) < reporting.since))) {
      if (listLater) m_snapshot.ListLater(wd);
      ::close(fd);
      return;
    }
  }
  if (frames.size() >= kOpenFrames) {
    ::close(fd);
    queue.push_front({wd, reporting});
    return;
  }
  Frame frame{wd, fd, reporting, examine, {}, nullptr};
  if (reporting.kind == Reporting::Everything || examine) frame.relative = RelativePath(wd);
  if (m_spareBuffers.empty()) {
    frame.buffer = std::make_unique_for_overwrite<char[]>(kListBytes);
  } else {
    frame.buffer = std::move(m_spareBuffers.back());
    m_spareBuffers.pop_back();
  }
  m_snapshot.BeginListing(wd, m_rescanning && &frames == &m_frames);
  frames.push_back(std::move(frame));
}

namespace {
// Whether a directory's change time is later than its modification time:
// its own attributes changed, not just its entries. The kernel reads the two
// times one after the other, so an entry made in the directory meanwhile can
// pair the old modification time with the new change time; the times count
// only once two reads agree.
bool OwnAttributesChanged(int dirFd, const char* name, struct statx info) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct statx again;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_CTIME | STATX_MTIME, &again) != 0) {
      return false;
    }
    const bool same = again.stx_ctime.tv_sec == info.stx_ctime.tv_sec &&
                      again.stx_ctime.tv_nsec == info.stx_ctime.tv_nsec &&
                      again.stx_mtime.tv_sec == info.stx_mtime.tv_sec && again.stx_mtime.tv_nsec == info.stx_mtime.tv_nsec;
    info = again;
    if (same) break;
  }
  return std::tie(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec) > std::tie(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
}
}  // namespace

int32_t InotifyTree::ReportEntry(Frame& frame, const char* name) {
  int32_t action = 0;
  if (frame.reporting.kind == Reporting::Everything) {
    action = kActionAdded;
  } else if (frame.examine) {
    struct statx info;
    if (::statx(frame.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_BTIME | STATX_CTIME | STATX_MTIME, &info) != 0) {
      return 0;
    }
    // Where the file system keeps no birth time, the change time stands in.
    const Stamp born = ToStamp<Stamp>((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
    const Stamp changed = ToStamp<Stamp>(info.stx_ctime);
    const Reporting& r = frame.reporting;
    if (born >= r.since) {
      action = kActionAdded;
    } else if (r.modifications && changed >= r.since &&
               // A directory changes with its entries, which a watch does not
               // report as a change of the directory; only its own attributes.
               (!S_ISDIR(info.stx_mode) || OwnAttributesChanged(frame.fd, name, info))) {
      action = kActionModified;
    }
  }
  if (action != 0) {
    std::string path = JoinPath(frame.relative, name);
    m_out.Record(action, path);
    RememberScanned(std::move(path), action);
  }
  return action;
}

void InotifyTree::RunFrames(std::vector<Frame>& frames, std::deque<Pending>& queue, size_t* budget) {
  while (m_state == TreeState::Running) {
    if (budget != nullptr && *budget == 0) return;
    if (frames.empty()) {
      if (queue.empty()) return;
      const Pending next = queue.front();
      queue.pop_front();
      Times times;
      const int fd = OpenNode(next.wd, true, &times);
      if (fd >= 0) PushFrame(frames, queue, next.wd, fd, next.reporting, times);
      continue;
    }
    Frame& top = frames.back();
    const auto* entry = m_nodes.count(top.wd) != 0 ? static_cast<const dirent64*>(NextEntry(top)) : nullptr;
    if (entry == nullptr) {
      m_snapshot.EndListing(top.wd, top.fd);
      CloseFrame(top);
      frames.pop_back();
      continue;
    }
    const char* name = entry->d_name;
    if (IsSelfOrParent(name)) continue;
    // An entry whose own event was told before the listing came to it is not told again.
    const bool told = m_snapshot.Told(top.wd, name);
    const unsigned char type = entry->d_type;
    // A directory's entry goes into the snapshot once it is watched, with
    // what the watch read of it.
    if (type != DT_DIR && m_snapshot.ListedEntry(top.wd, top.fd, name, type, entry->d_ino) && budget != nullptr &&
        *budget > 0) {
      --*budget;
    }
    const int32_t reported = top.reporting.kind == Reporting::Nothing || told ? 0 : ReportEntry(top, name);
    if (type != DT_DIR && type != DT_UNKNOWN) continue;
    Reporting below = top.reporting;
    // A directory born after `since` holds nothing older.
    if (reported == kActionAdded) below.kind = Reporting::Everything;
    int childWd = -1;
    int childFd = -1;
    Times times;
    const AddResult result = AddChild(top.wd, top.fd, name, childWd, childFd, times);
    if (type == DT_DIR) {
      const bool watched = result == AddResult::Added || result == AddResult::Known;
      const EntryFacts facts{times.inode, times.size, times.modified.Ns(), times.changed.Ns(), EntryType::Directory};
      if (m_snapshot.ListedDirectory(top.wd, top.fd, name, watched ? &facts : nullptr) && budget != nullptr &&
          *budget > 0) {
        --*budget;
      }
    }
    if (result == AddResult::Added && m_rescanning) m_snapshot.ChildAdded(top.wd, childWd, name);
    if (result == AddResult::Added || (result == AddResult::Known && below.visitKnown)) {
      PushFrame(frames, queue, childWd, childFd, below, times);  // `top` is invalid from here
      if (budget != nullptr && *budget > 0 && (result == AddResult::Added || m_rescanning)) --*budget;
    } else if (result == AddResult::Known) {
      ::close(childFd);
    }
  }
}

void InotifyTree::ContinueWalk(size_t budget) {
  RunFrames(m_frames, m_walk, &budget);
  if (!Walking() && m_rescanning) FinishRescan();
  LeaveWorkingDirectory();
}

void InotifyTree::WatchArrived(int parentWd, std::string_view name, Arrival arrival, Stamp since) {
  // The directory is watched first and listed then, so whatever appears in
  // it from now on has its own events; what appeared before the watch is
  // found by the listing. A directory just made holds only new entries. One
  // that was moved in, or could not be read until now, holds older ones
  // too: only entries born (or changed) since it arrived are reported, and
  // a moved-in directory counts as arrived when its change time says, which
  // the move itself set (see MoveTime).
  // Directories usually arrive many in one parent: its descriptor is kept
  // for the rest of the events read (see ForgetArrivalParent).
  if (m_arrivalParentWd != parentWd) {
    ForgetArrivalParent();
    m_arrivalParentFd = OpenNode(parentWd, false);
    if (m_arrivalParentFd < 0) return;
    m_arrivalParentWd = parentWd;
  }
  int wd = -1;
  int fd = -1;
  Times times;
  const AddResult result = AddChild(parentWd, m_arrivalParentFd, name, wd, fd, times);
  if (result == AddResult::Known) ::close(fd);
  if (result != AddResult::Added) return;
  Reporting reporting;
  if (arrival == Arrival::Made) {
    reporting.kind = Reporting::Everything;
  } else {
    reporting.kind = Reporting::Since;
    reporting.since = arrival == Arrival::MovedIn ? MoveTime(times.changed, times.modified) : since;
    reporting.modifications = true;
  }
  std::vector<Frame> frames;
  std::deque<Pending> queue;
  PushFrame(frames, queue, wd, fd, reporting, times);
  RunFrames(frames, queue, nullptr);
  for (Frame& frame : frames) CloseFrame(frame);
}

void InotifyTree::Attach(int wd, int parentWd, std::string name) {
  Node& node = m_nodes[wd];
  Node& parent = m_nodes[parentWd];
  node.parent = parentWd;
  node.name = std::move(name);
  node.previousSibling = -1;
  node.nextSibling = parent.firstChild;
  if (parent.firstChild >= 0) m_nodes[parent.firstChild].previousSibling = wd;
  parent.firstChild = wd;
  // A directory renamed over another takes its name: the other one's entry
  // goes (it points at the other one's name), and the other one leaves the
  // tree by its own events.
  auto taken = m_children.find({parentWd, node.name});
  if (taken != m_children.end()) m_children.erase(taken);
  m_children.emplace(ChildKey{parentWd, node.name}, wd);
}

void InotifyTree::ForgetArrivalParent() {
  if (m_arrivalParentFd >= 0) ::close(m_arrivalParentFd);
  m_arrivalParentFd = -1;
  m_arrivalParentWd = -1;
}

const std::string& InotifyTree::EventPath(int wd, std::string_view name) {
  if (wd != m_eventDirWd) {
    m_eventDir = RelativePath(wd);
    m_eventDirWd = wd;
  }
  m_eventPath.assign(m_eventDir);
  if (!m_eventDir.empty()) m_eventPath.push_back('/');
  m_eventPath.append(name);
  return m_eventPath;
}

void InotifyTree::Detach(int wd) {
  ForgetArrivalParent();
  m_eventDirWd = -1;  // paths below `wd` change
  auto it = m_nodes.find(wd);
  if (it == m_nodes.end() || it->second.parent < 0) return;
  Node& node = it->second;
  auto entry = m_children.find({node.parent, node.name});
  if (entry != m_children.end() && entry->second == wd) m_children.erase(entry);
  if (node.previousSibling >= 0) {
    m_nodes[node.previousSibling].nextSibling = node.nextSibling;
  } else if (auto parent = m_nodes.find(node.parent); parent != m_nodes.end() && parent->second.firstChild == wd) {
    parent->second.firstChild = node.nextSibling;
  }
  if (node.nextSibling >= 0) m_nodes[node.nextSibling].previousSibling = node.previousSibling;
  node.parent = node.nextSibling = node.previousSibling = -1;
}

void InotifyTree::Retire(int wd, bool dropped) {
  // Drop the watches of a directory and everything below it: it has left the
  // tree. Events still queued for them are ignored until the kernel confirms
  // the removal.
  Detach(wd);
  std::vector<int> pending{wd};
  while (!pending.empty()) {
    const int next = pending.back();
    pending.pop_back();
    auto it = m_nodes.find(next);
    if (it == m_nodes.end()) continue;
    for (int child = it->second.firstChild; child >= 0;) {
      auto childNode = m_nodes.find(child);
      if (childNode == m_nodes.end()) break;
      pending.push_back(child);
      child = childNode->second.nextSibling;
    }
    if (next != wd) {
      auto entry = m_children.find({it->second.parent, it->second.name});
      if (entry != m_children.end() && entry->second == next) m_children.erase(entry);
    }
    ForgetUnwatchedBelow(next);
    m_snapshot.Forget(next);
    if (next == m_cwdWd) LeaveWorkingDirectory();
    if (next != wd || !dropped) {
      ::inotify_rm_watch(m_fd, next);
      m_retired.insert(next);
    }
    m_nodes.erase(it);
  }
}

void InotifyTree::Reparent(int wd, int newParent, std::string name) {
  Detach(wd);
  Attach(wd, newParent, std::move(name));
}

void InotifyTree::Rescan() {
  // After lost events the tree may hold directories nobody watches yet, and
  // our map may hold directories that are gone. Walk everything again,
  // quietly: the lost events are not invented.
  ++m_generation;
  m_rescanning = true;
  m_snapshot.StartRescan();
  m_scannedPaths.clear();
  m_scannedOrder.clear();
  m_usedMoveTargets.clear();
  for (Frame& frame : m_frames) CloseFrame(frame);
  m_frames.clear();
  m_walk.clear();
  m_nodes[m_rootWd].seen = m_generation;
  Reporting quiet;
  quiet.visitKnown = true;
  m_walk.push_back({m_rootWd, quiet});
}

void InotifyTree::FinishRescan() {
  m_rescanning = false;
  std::vector<int> stale;
  for (const auto& [wd, node] : m_nodes) {
    if (node.seen != m_generation) stale.push_back(wd);
  }
  m_snapshot.FinishRescan(stale);
  for (int wd : stale) Retire(wd);
  for (auto it = m_unwatched.begin(); it != m_unwatched.end();) {
    if (it->second.seen != m_generation) {
      it = m_unwatched.erase(it);
      m_unwatchedChanged = true;
    } else {
      ++it;
    }
  }
}

void InotifyTree::MarkUnwatched(int parentWd, std::string_view name, int error) {
  auto [it, added] = m_unwatched.try_emplace({parentWd, std::string(name)}, UnwatchedInfo{error, {}, m_generation});
  it->second.seen = m_generation;
  it->second.error = error;
  if (!added) return;
  // Once it is watched, what was born in it from now on counts as new.
  it->second.since = FileSystemNow<Stamp>();
  m_newlyUnwatched.push_back({JoinPath(RelativePath(parentWd), name), UnwatchedReason(error)});
  m_unwatchedChanged = true;
}

void InotifyTree::ForgetUnwatched(int parentWd, std::string_view name) {
  if (m_unwatched.empty()) return;
  auto it = m_unwatched.find(std::pair<int, std::string>(parentWd, std::string(name)));
  if (it == m_unwatched.end()) return;
  m_unwatched.erase(it);
  m_unwatchedChanged = true;
}

void InotifyTree::ForgetUnwatchedBelow(int parentWd) {
  if (m_unwatched.empty()) return;
  auto first = m_unwatched.lower_bound(std::pair<int, std::string>(parentWd, std::string()));
  auto last = first;
  while (last != m_unwatched.end() && last->first.first == parentWd) ++last;
  if (first == last) return;
  m_unwatched.erase(first, last);
  m_unwatchedChanged = true;
}

void InotifyTree::RetryUnwatched(int parentWd, std::string_view name) {
  if (m_unwatched.empty()) return;
  auto it = m_unwatched.find(std::pair<int, std::string>(parentWd, std::string(name)));
  if (it == m_unwatched.end()) return;
  WatchArrived(parentWd, name, Arrival::Readable, it->second.since);
}

void InotifyTree::RetryUnwatchedBelow(int parentWd) {
  if (m_unwatched.empty()) return;
  std::vector<std::string> names;
  for (auto it = m_unwatched.lower_bound(std::pair<int, std::string>(parentWd, std::string()));
       it != m_unwatched.end() && it->first.first == parentWd; ++it) {
    names.push_back(it->first.second);
  }
  for (const std::string& name : names) RetryUnwatched(parentWd, name);
}

std::vector<UnwatchedDirectory> InotifyTree::FirstUnwatched(size_t count) const {
  std::vector<UnwatchedDirectory> first;
  for (auto it = m_unwatched.begin(); it != m_unwatched.end() && first.size() < count; ++it) {
    first.push_back({JoinPath(RelativePath(it->first.first), it->first.second), UnwatchedReason(it->second.error)});
  }
  return first;
}

std::vector<UnwatchedDirectory> InotifyTree::TakeNewlyUnwatched() { return std::exchange(m_newlyUnwatched, {}); }

void InotifyTree::RememberScanned(std::string path, int32_t action) {
  // The kernel may also have queued an event for this entry (it changed
  // after the directory's watch, before the listing). Every such event is
  // already queued when the listing ends, so it lies within the bytes read
  // or readable now.
  int pendingBytes = 0;
  if (::ioctl(m_fd, FIONREAD, &pendingBytes) != 0) pendingBytes = 0;
  const uint64_t id = m_nextScanId++;
  const uint64_t end = m_streamEnd + static_cast<uint64_t>(pendingBytes);
  m_scannedPaths[path] = {id, action, end, false};
  m_scannedOrder.push_back({end, std::chrono::steady_clock::now() + kScanMemory, std::move(path), id});
}

bool InotifyTree::ScannedAlready(const std::string& path, int32_t action, uint64_t position) {
  if (m_scannedPaths.empty()) return false;
  auto it = m_scannedPaths.find(path);
  if (it == m_scannedPaths.end()) return false;
  if (action == kActionAdded) {
    if (it->second.action != kActionAdded) return false;
    m_scannedPaths.erase(it);
    return true;
  }
  // A change queued before the listing ended is in what the listing saw.
  if (position < it->second.streamOffset) return true;
  // A write changes the file's times before its data, and is queued after
  // it: the listing may have seen a write whose event comes later still.
  if (it->second.action == kActionModified && !it->second.laterChangeSeen) {
    it->second.laterChangeSeen = true;
    return true;
  }
  return false;
}

bool InotifyTree::ScannedBefore(const std::string& path, int32_t action, uint64_t position) const {
  if (m_scannedPaths.empty()) return false;
  auto it = m_scannedPaths.find(path);
  return it != m_scannedPaths.end() && it->second.action == action && position < it->second.streamOffset;
}

void InotifyTree::RememberReconstructed(const std::string& path, int32_t action) {
  RememberScanned(path, action);
  // Found by comparing a whole listing, told after it: only events queued
  // before its end are the same change, never a later one.
  m_scannedPaths[path].laterChangeSeen = true;
}

size_t InotifyTree::QueuedBytes() {
  int queued = 0;
  if (::ioctl(m_fd, FIONREAD, &queued) != 0) return 0;
  return static_cast<size_t>(queued);
}

void InotifyTree::ForgetScanned(const std::string& path) {
  if (!m_scannedPaths.empty()) m_scannedPaths.erase(path);
}

void InotifyTree::ExpireScanned(uint64_t streamOffset) {
  if (m_scannedOrder.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  while (!m_scannedOrder.empty() && m_scannedOrder.front().streamOffset <= streamOffset &&
         m_scannedOrder.front().time <= now) {
    auto it = m_scannedPaths.find(m_scannedOrder.front().path);
    if (it != m_scannedPaths.end() && it->second.id == m_scannedOrder.front().id) m_scannedPaths.erase(it);
    m_scannedOrder.pop_front();
  }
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

size_t InotifyTree::Process(std::span<const uint8_t> data, uint64_t streamOffset, bool final,
                            size_t maxEvents) {
  m_streamEnd = streamOffset + data.size();
  size_t offset = 0;
  RawEvent event;
  for (size_t count = 0; count < maxEvents && m_state == TreeState::Running && ReadEvent(data, offset, event);
       ++count) {
    const uint64_t position = streamOffset + offset;
    const size_t eventStart = offset;
    offset += event.size;
    ExpireScanned(position);

    if (event.mask & IN_Q_OVERFLOW) {
      m_snapshot.Overflow(position);
      m_out.EventsLost();
      Rescan();
      continue;
    }
    if (!m_usedMoveTargets.empty()) {
      auto used = std::find(m_usedMoveTargets.begin(), m_usedMoveTargets.end(), position);
      if (used != m_usedMoveTargets.end()) {
        m_usedMoveTargets.erase(used);
        continue;
      }
    }
    if (m_parents.count(event.wd) != 0) {
      // A parent of the root moved or went away: the root's path no longer
      // names the directory we watch, and every path we would report is
      // wrong from here on.
      if (event.mask & IN_MOVE_SELF) {
        End("监视的目录的上级目录已被移走或改名");
      } else if (event.mask & (IN_DELETE_SELF | IN_UNMOUNT)) {
        End("监视的目录的上级目录已不存在");
      } else if (event.mask & IN_IGNORED) {
        m_parents.erase(event.wd);
      }
      continue;
    }
    if (m_retired.count(event.wd) != 0) {
      if (event.mask & IN_IGNORED) m_retired.erase(event.wd);
      continue;
    }
    if (m_nodes.count(event.wd) == 0) continue;  // a watch we no longer know

    if (event.mask & IN_UNMOUNT) {
      End("监视的目录所在的文件系统已被卸载");
      continue;
    }
    if (event.mask & IN_IGNORED) {
      if (event.wd == m_rootWd) {
        End("监视的目录已不存在");
      } else {
        Retire(event.wd, true);
      }
      continue;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Below the root these are told by the parent's events as well.
      if (event.wd == m_rootWd) {
        End((event.mask & IN_DELETE_SELF) ? "监视的目录已被删除" : "监视的目录已被移走或改名");
      }
      continue;
    }
    if (event.name.empty()) {
      // The directory's own change; its parent reports it. Its unwatched
      // subdirectories may be reachable now (it may be searched again).
      if (event.mask & IN_ATTRIB) RetryUnwatchedBelow(event.wd);
      continue;
    }

    const std::string& path = EventPath(event.wd, event.name);
    const bool isDirectory = (event.mask & IN_ISDIR) != 0;
    if (!(event.mask & IN_MOVED_FROM)) m_snapshot.BeforeLive(path);  // a rename sees to both its paths

    if (event.mask & IN_CREATE) {
      m_snapshot.Created(event.wd, event.name, isDirectory);
      if (ScannedAlready(path, kActionAdded, position)) continue;  // a scan reported it already
      m_out.Record(kActionAdded, path);
      if (isDirectory && FindChild(event.wd, event.name) < 0) WatchArrived(event.wd, event.name, Arrival::Made, Stamp{});
    } else if (event.mask & IN_DELETE) {
      m_snapshot.Removed(event.wd, event.name);
      const bool told = ScannedBefore(path, kActionRemoved, position);  // found missing by a rescan
      ForgetScanned(path);
      if (isDirectory) ForgetUnwatched(event.wd, event.name);
      if (!told) m_out.Record(kActionRemoved, path);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      m_snapshot.Changed(event.wd, event.name);
      if (!ScannedAlready(path, kActionModified, position)) m_out.Record(kActionModified, path);
      // A directory we could not read may have become readable.
      if (isDirectory && (event.mask & IN_ATTRIB)) RetryUnwatched(event.wd, event.name);
    } else if (event.mask & IN_MOVED_FROM) {
      // Find the new-name half by its cookie.
      size_t ahead = offset;
      RawEvent target;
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
      if (!found && endOfData && !final) {  // the other half may be on its way
        ForgetArrivalParent();
        LeaveWorkingDirectory();
        m_snapshot.Reached(streamOffset + eventStart);
        return eventStart;
      }
      const bool oldTold = ScannedBefore(path, kActionRemoved, position);  // a rescan found it gone
      ForgetScanned(path);
      if (isDirectory) ForgetUnwatched(event.wd, event.name);
      const int movedWd = isDirectory ? FindChild(event.wd, event.name) : -1;
      if (found && m_nodes.count(target.wd) != 0 && m_retired.count(target.wd) == 0) {
        m_usedMoveTargets.push_back(streamOffset + ahead);
        const std::string newPath = JoinPath(RelativePath(target.wd), target.name);
        m_snapshot.Moved(event.wd, event.name, target.wd, target.name, isDirectory);
        const bool newTold = ScannedBefore(newPath, kActionAdded, position);
        ForgetScanned(newPath);
        m_snapshot.LiveRename(path, oldTold, newPath, newTold);
        if (movedWd >= 0) {
          Reparent(movedWd, target.wd, std::string(target.name));
        } else if (isDirectory) {
          // It was not watched where it came from; it is now.
          WatchArrived(target.wd, target.name, Arrival::MovedIn, Stamp{});
        }
      } else {
        // Moved out of the tree (or into a part of it we do not watch).
        if (found) m_usedMoveTargets.push_back(streamOffset + ahead);
        m_snapshot.Removed(event.wd, event.name);
        m_snapshot.BeforeLive(path);
        if (!oldTold) m_out.Record(kActionRemoved, path);
        if (movedWd >= 0) Retire(movedWd);
      }
    } else if (event.mask & IN_MOVED_TO) {
      // Moved in from outside the tree: a creation. A directory brings its
      // contents along; those are watched, and reported only where they
      // changed after the move.
      m_snapshot.Created(event.wd, event.name, isDirectory);
      if (ScannedAlready(path, kActionAdded, position)) continue;
      m_out.Record(kActionAdded, path);
      if (isDirectory && FindChild(event.wd, event.name) < 0) WatchArrived(event.wd, event.name, Arrival::MovedIn, Stamp{});
    }
  }
  ForgetArrivalParent();
  LeaveWorkingDirectory();
  m_snapshot.Reached(streamOffset + offset);
  return m_state == TreeState::Running ? offset : data.size();
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append("/").append(name);
  return path;
}

}  // namespace dirmon
