#include "watch/tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "base/events.h"
#include "watch/change_ledger.h"
#include "watch/directory_index.h"
#include "watch/tree_snapshot.h"
#include "watch/unwatched_directories.h"
#include "watch/watch.h"
#include "watch/watch_errors.h"
#include "watch/watch_testing.h"

namespace dirmon {
namespace testing {
std::atomic<size_t> g_watchLimit{0};
void LimitWatches(size_t count) { g_watchLimit.store(count); }
}  // namespace testing

namespace {

// Directories a walk keeps open at once. Deeper directories are opened again
// from the root when their turn comes, so depth costs no descriptors.
constexpr size_t kOpenFrames = 48;

// Bytes of directory entries read at once.
constexpr size_t kListBytes = 32 * 1024;
// A directory without subdirectories whose entries take at most this much
// (as its size tells) is listed for the snapshot after the walk.
constexpr int64_t kListLaterBytes = 64 * 1024;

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

int AddWatchByFd(int inotifyFd, int dirFd, uint32_t mask) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", dirFd);
  return ::inotify_add_watch(inotifyFd, path, mask);
}

TreeWalker::TreeWalker(int inotifyFd, DirectoryIndex& index, UnwatchedDirectories& unwatched,
                       TreeSnapshot& snapshot, ChangeLedger& ledger)
    : m_fd(inotifyFd), m_index(index), m_unwatched(unwatched), m_snapshot(snapshot), m_ledger(ledger) {}

TreeWalker::~TreeWalker() {
  ForgetArrivalParent();
  for (Frame& frame : m_frames) CloseFrame(frame);
}

// When a directory was moved, from its times read a moment later. The move
// set its change time and left its modification time alone. While its
// modification time is the older, nothing happened in it since, and the
// change time is the move's. Otherwise entries were added or removed in it
// after the move, which set both times later than the move; the file system
// stamps a new entry a moment before its directory, and under a fine-grained
// clock that moment shows. So the arrival is then taken a little earlier: a
// change this soon after the move is reported, and content made this soon
// before it is taken for new.
FileStamp TreeWalker::MoveTime(FileStamp changed, FileStamp modified) {
  if (modified < changed) return changed;
  constexpr int64_t kSlackNs = 20'000'000;
  int64_t ns = changed.sec * 1'000'000'000 + changed.nsec - kSlackNs;
  return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

void TreeWalker::Prepare(dev_t device, bool linksCount) {
  m_rootDevice = device;
  m_linksCountSubdirectories = linksCount;
  // Whatever is born from now on in a directory the walk has not reached
  // yet has no event of its own: the walk reports it.
  m_walkStart = FileSystemNow();
  m_snapshot.SetWalkStart(m_walkStart.Ns());
}

void TreeWalker::QueueRoot(int rootWd) {
  Reporting walk;
  walk.kind = Reporting::Since;
  walk.since = m_walkStart;
  m_walk.push_back({rootWd, walk});
}

int TreeWalker::OpenForWalk(int wd, Times& times) {
  struct statx info;
  const int fd = m_index.Open(wd, O_RDONLY | O_DIRECTORY | O_CLOEXEC, &info);
  if (fd >= 0) {
    times = {ToStamp(info.stx_ctime), ToStamp(info.stx_mtime), info.stx_nlink, true, info.stx_ino,
             static_cast<int64_t>(info.stx_size)};
  }
  return fd;
}

int TreeWalker::ArrivalParent(int parentWd) {
  if (m_arrivalParentWd != parentWd) {
    ForgetArrivalParent();
    m_arrivalParentFd = m_index.Open(parentWd, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_arrivalParentFd < 0) return -1;
    m_arrivalParentWd = parentWd;
  }
  return m_arrivalParentFd;
}

void TreeWalker::ForgetArrivalParent() {
  if (m_arrivalParentFd >= 0) ::close(m_arrivalParentFd);
  m_arrivalParentFd = -1;
  m_arrivalParentWd = -1;
}

TreeWalker::AddResult TreeWalker::AddChild(int parentWd, int parentFd, std::string_view name, int& wd, int& fd,
                                           Times& times) {
  const std::string childName(name);
  const int childFd = ::openat(parentFd, childName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (childFd < 0) {
    // ENOENT, ENOTDIR, ELOOP: it vanished, was replaced, or is a symbolic
    // link; its own events tell the rest.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return AddResult::Skipped;
    m_unwatched.Mark(parentWd, name, errno, m_generation);
    return AddResult::Unwatched;
  }
  const size_t limit = testing::g_watchLimit.load(std::memory_order_relaxed);
  int added;
  if (limit != 0 && m_index.Size() >= limit) {
    errno = ENOSPC;
    added = -1;
  } else if (m_threadCwd && (m_cwdWd == parentWd || (::fchdir(parentFd) == 0 && (m_cwdWd = parentWd) >= 0))) {
    // By name from the parent: one step for the kernel, never through a
    // link. Should the name be given to another directory between the
    // open above and this call, the watch is that one's, as with any
    // watch by path; the parent's events about the name follow.
    added = ::inotify_add_watch(m_fd, childName.c_str(), kDirectoryWatchMask | IN_DONT_FOLLOW);
  } else {
    added = AddWatchByFd(m_fd, childFd, kDirectoryWatchMask);
  }
  if (added < 0) {
    const int error = errno;
    ::close(childFd);
    if (error == ENOSPC) {
      if (m_failure.empty()) m_failure = WatchLimitReason();
    } else if (error != ENOENT) {
      m_unwatched.Mark(parentWd, name, error, m_generation);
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
    if (!m_index.Has(added) && !m_index.IsParent(added)) {
      ::inotify_rm_watch(m_fd, added);
      m_index.MarkRetired(added);
    }
    ::close(childFd);
    return AddResult::Skipped;
  }
  m_unwatched.Forget(parentWd, name);
  times = {ToStamp(info.stx_ctime), ToStamp(info.stx_mtime), info.stx_nlink, true, info.stx_ino,
           static_cast<int64_t>(info.stx_size)};
  if (DirectoryIndex::Node* known = m_index.Find(added)) {
    // The same directory seen again: found by the walk and by an event, or
    // reached twice through a bind mount. A rescan after lost events may find
    // it renamed: follow it there. Each directory is visited once a walk.
    const bool first = known->seen != m_generation;
    known->seen = m_generation;
    // The name may still be held by a directory this rescan has not found
    // yet: one deleted, or moved elsewhere, while events were lost. The
    // name is this one's now.
    const int holder = m_index.FindChild(parentWd, name);
    const DirectoryIndex::Node* holderNode = holder >= 0 && holder != added ? m_index.Find(holder) : nullptr;
    const bool nameFree = holder < 0 || (holderNode != nullptr && holderNode->seen != m_generation);
    if (m_rescanning && added != m_index.RootWd() && (known->parent != parentWd || known->name != name) && nameFree) {
      m_snapshot.DirectoryMoved(added, known->parent, known->name);
      ForgetArrivalParent();
      m_index.Reparent(added, parentWd, childName);
    }
    if (!first || added == m_index.RootWd() || m_index.IsParent(added)) {
      ::close(childFd);
      return AddResult::Skipped;
    }
    wd = added;
    fd = childFd;
    return AddResult::Known;
  }
  m_index.ForgetRetired(added);
  m_index.Add(added, info.stx_ino, m_generation);
  m_index.Attach(added, parentWd, childName);
  wd = added;
  fd = childFd;
  return AddResult::Added;
}

void TreeWalker::CloseFrame(Frame& frame) {
  if (frame.fd >= 0) ::close(frame.fd);
  frame.fd = -1;
  if (frame.buffer) m_spareBuffers.push_back(std::move(frame.buffer));
}

const void* TreeWalker::NextEntry(Frame& frame) {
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

void TreeWalker::UseThreadWorkingDirectory() {
  m_threadCwd = ::unshare(CLONE_FS) == 0;
  m_cwdWd = -1;
}

void TreeWalker::LeaveWorkingDirectory() {
  // A working directory keeps its directory busy like an open descriptor:
  // its deletion would not be told, and its file system could not be
  // unmounted.
  if (m_cwdWd < 0) return;
  [[maybe_unused]] int result = ::chdir("/");
  m_cwdWd = -1;
}

void TreeWalker::PushFrame(std::vector<Frame>& frames, std::deque<Pending>& queue, int wd, int fd,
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
         (reporting.kind != Reporting::Since || ToStamp(info.stx_mtime) < reporting.since))) {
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
  if (reporting.kind == Reporting::Everything || examine) frame.relative = m_index.RelativePath(wd);
  if (m_spareBuffers.empty()) {
    frame.buffer = std::make_unique_for_overwrite<char[]>(kListBytes);
  } else {
    frame.buffer = std::move(m_spareBuffers.back());
    m_spareBuffers.pop_back();
  }
  m_snapshot.BeginListing(wd, m_rescanning && &frames == &m_frames);
  frames.push_back(std::move(frame));
}

int32_t TreeWalker::ReportEntry(Frame& frame, const char* name) {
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
    const FileStamp born = ToStamp((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
    const FileStamp changed = ToStamp(info.stx_ctime);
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
  if (action != 0) m_ledger.TellListed(action, JoinPath(frame.relative, name));
  return action;
}

void TreeWalker::RunFrames(std::vector<Frame>& frames, std::deque<Pending>& queue, size_t* budget) {
  while (m_failure.empty()) {
    if (budget != nullptr && *budget == 0) return;
    if (frames.empty()) {
      if (queue.empty()) return;
      const Pending next = queue.front();
      queue.pop_front();
      Times times;
      const int fd = OpenForWalk(next.wd, times);
      if (fd >= 0) PushFrame(frames, queue, next.wd, fd, next.reporting, times);
      continue;
    }
    Frame& top = frames.back();
    const auto* entry = m_index.Has(top.wd) ? static_cast<const dirent64*>(NextEntry(top)) : nullptr;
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

void TreeWalker::Continue(size_t budget) { RunFrames(m_frames, m_walk, &budget); }

void TreeWalker::WatchArrived(int parentWd, std::string_view name, Arrival arrival, FileStamp since) {
  // The directory is watched first and listed then, so whatever appears in
  // it from now on has its own events; what appeared before the watch is
  // found by the listing. A directory just made holds only new entries. One
  // that was moved in, or could not be read until now, holds older ones
  // too: only entries born (or changed) since it arrived are reported, and
  // a moved-in directory counts as arrived when its change time says, which
  // the move itself set (see MoveTime).
  // Directories usually arrive many in one parent: its descriptor is kept
  // for the rest of the events read (see ForgetArrivalParent).
  const int parentFd = ArrivalParent(parentWd);
  if (parentFd < 0) return;
  int wd = -1;
  int fd = -1;
  Times times;
  const AddResult result = AddChild(parentWd, parentFd, name, wd, fd, times);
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

void TreeWalker::StartRescan(int rootWd) {
  ++m_generation;
  m_rescanning = true;
  for (Frame& frame : m_frames) CloseFrame(frame);
  m_frames.clear();
  m_walk.clear();
  if (DirectoryIndex::Node* root = m_index.Find(rootWd)) root->seen = m_generation;
  Reporting quiet;
  quiet.visitKnown = true;
  m_walk.push_back({rootWd, quiet});
}

}  // namespace dirmon
