#include "watch/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/notify_ring.h"
#include "watch/change_ring.h"
#include "watch/fanotify_source.h"
#include "watch/inotify_tree.h"
#include "watch/watch_backend.h"
#include "watch/watch_errors.h"

namespace dirmon {


namespace {

// One read of the inotify descriptor; the kernel fills it with whole events.
constexpr size_t kReadBytes = 64 * 1024;
// How long an old-name event at the end of a read waits for its new-name half
// before it counts as a move out of the tree.
constexpr auto kMoveGrace = std::chrono::milliseconds(50);
// Directories the walk adds between two looks at the kernel queue.
constexpr size_t kWalkBatch = 128;
// Events translated between two looks at the kernel queue while events wait
// in it: each new directory costs a watch, so a burst of them would
// otherwise overflow the kernel's queue while we are busy with them.
constexpr size_t kTranslateBatch = 256;
// Events read ahead of their translation are held up to this many bytes;
// beyond it they wait in the kernel's queue.
constexpr size_t kReadAhead = 64u << 20;
// Progress is reported every this many directories.
constexpr uint64_t kProgressStep = 1024;
// With nothing to read for this long, the tree looks at changed entries,
// this many at a time, one batch after the other while nothing comes.
constexpr auto kIdleLook = std::chrono::milliseconds(10);
constexpr size_t kLookBatch = 512;

struct Session {
  int inotifyFd = -1;
  int wakeFd = -1;
  StatusRoutine status;
  std::atomic<bool> stopRequested{false};

  WatchBackend backend = WatchBackend::Inotify;
  std::unique_ptr<FanotifySource> fanotify;  // the fanotify backend's source

  // Constructed once WatchedDir and EventCallback are set for this watch.
  ChangeRing ring{NotifyRing, WatchedDir, EventCallback};
  std::string root;  // the watched path, UTF-8, without its trailing separator
  std::unique_ptr<InotifyTree> tree;

  std::thread watchThread;
  std::thread dispatchThread;

  ~Session() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

std::unique_ptr<Session> g_session;  // window thread only
std::string g_lastError;             // window thread only
std::atomic<bool> g_pauseReads{false};
std::atomic<bool> g_holdLooks{false};
std::atomic<uint64_t> g_looksFinished{0};  // times the tree caught up with its looks
// The watch thread says here that it has stopped reading for a pause.
std::mutex g_pauseMutex;
std::condition_variable g_pauseChanged;
bool g_pauseSeen = false;  // guarded by g_pauseMutex

std::mutex g_statusMutex;
WatchStatus g_status;  // guarded by g_statusMutex

// The watched path as given (UTF-8, without its trailing separator)
// followed by a path relative to it.
std::string FullPath(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  return root == "/" ? root + relative : root + "/" + relative;
}

void SetStatus(Session& session, WatchPhase phase, uint64_t directories, std::string reason = {}) {
  WatchStatus status;
  status.phase = phase;
  status.directories = directories;
  status.reason = std::move(reason);
  if (InotifyTree* tree = session.tree.get()) {
    status.unwatched = tree->UnwatchedCount();
    for (UnwatchedDirectory& d : tree->FirstUnwatched(kNamedUnwatched)) {
      status.firstUnwatched.push_back({FullPath(session.root, d.relative), std::move(d.reason)});
    }
    for (UnwatchedDirectory& d : tree->TakeNewlyUnwatched()) {
      status.newlyUnwatched.push_back({FullPath(session.root, d.relative), std::move(d.reason)});
    }
    status.notice = tree->SnapshotNotice();
  }
  status.backend = session.backend;
  {
    std::lock_guard lock(g_statusMutex);
    g_status = status;
    g_status.newlyUnwatched.clear();
  }
  if (session.status) session.status(status);
}

// Kernel events read and not yet translated. It grows without being
// filled first: the kernel writes every byte that is then used.
class ReadBuffer {
 public:
  std::span<const uint8_t> Data() const { return {m_data.get() + m_begin, m_end - m_begin}; }
  bool Empty() const { return m_begin == m_end; }
  void Consume(size_t bytes) {
    m_begin += bytes;
    if (m_begin == m_end) m_begin = m_end = 0;
  }
  // Room for `bytes` more after what is held.
  uint8_t* Room(size_t bytes) {
    if (m_capacity - m_end >= bytes) return m_data.get() + m_end;
    const size_t held = m_end - m_begin;
    if (m_capacity - held < bytes) {
      const size_t capacity = std::max(m_capacity * 2, held + bytes);
      auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
      if (held > 0) std::memcpy(data.get(), m_data.get() + m_begin, held);
      m_data = std::move(data);
      m_capacity = capacity;
    } else if (held > 0) {
      std::memmove(m_data.get(), m_data.get() + m_begin, held);
    }
    m_begin = 0;
    m_end = held;
    return m_data.get() + m_end;
  }
  void Add(size_t bytes) { m_end += bytes; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_capacity = 0;
  size_t m_begin = 0;
  size_t m_end = 0;
};

// Reads what the kernel holds onto the end of `pending`: one read when
// `limit` is 0 (the kernel gives as many whole events as fit), otherwise
// until at least `limit` bytes are read or nothing more is queued.
size_t ReadEvents(Session& s, ReadBuffer& pending, size_t limit) {
  size_t total = 0;
  do {
    const ssize_t n = ::read(s.inotifyFd, pending.Room(kReadBytes), kReadBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.Add(static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    ReadOverlapped->reads.fetch_add(1, std::memory_order_relaxed);
    ReadOverlapped->bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  } while (total < limit);
  return total;
}

void WatchLoop(Session& s) {
  InotifyTree* tree = s.tree.get();
  tree->UseThreadWorkingDirectory();
  // Kernel events read but not yet translated, starting at stream byte pendingStart.
  ReadBuffer pending;
  uint64_t pendingStart = 0;
  auto heldSince = std::chrono::steady_clock::time_point::max();
  bool ready = false;
  bool noticeTold = false;
  uint64_t nextProgress = kProgressStep;

  auto translate = [&](bool final) {
    if (pending.Empty()) return;
    for (;;) {
      const size_t used = tree->Translate(pending.Data(), pendingStart, final, kTranslateBatch);
      pending.Consume(used);
      pendingStart += used;
      if (used == 0 || pending.Empty() || tree->State() != TreeState::Running || s.stopRequested.load() ||
          g_pauseReads.load()) {
        break;
      }
      // More to translate: take what the kernel has queued meanwhile off
      // its queue first, and hand over what is translated so far.
      s.ring.EndOfRead();
      if (!final && pending.Data().size() < kReadAhead) ReadEvents(s, pending, 0);
    }
    heldSince = pending.Empty() ? std::chrono::steady_clock::time_point::max()
                                : std::min(heldSince, std::chrono::steady_clock::now());
    s.ring.EndOfRead();
  };

  // The last read found events: more are likely queued by now, so the next
  // read goes without a poll first (a read that finds none costs what the
  // poll would have).
  bool readAgain = false;
  bool wasCaughtUp = false;  // with the looks, once ready
  auto lastRead = std::chrono::steady_clock::now();  // when events were last found
  SetStatus(s, WatchPhase::Adding, tree->WatchedDirectories());
  while (!s.stopRequested.load()) {
    const bool paused = g_pauseReads.load();
    const bool walking = tree->Walking();
    if (!ready && !walking) {
      ready = true;
      SetStatus(s, WatchPhase::Ready, tree->WatchedDirectories());
    }
    const bool caughtUp = ready && !walking && !tree->HasIdleWork();
    if (caughtUp && !wasCaughtUp) g_looksFinished.fetch_add(1);
    wasCaughtUp = caughtUp;
    int timeout = -1;
    if (paused) {
      timeout = -1;
    } else if (walking) {
      timeout = 0;
    } else if (!pending.Empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          heldSince + kMoveGrace - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
    } else if (tree->HasIdleWork() && !g_holdLooks.load()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastRead + kIdleLook -
                                                                        std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    if (paused) {
      std::lock_guard lock(g_pauseMutex);
      g_pauseSeen = true;
      g_pauseChanged.notify_all();
    }
    pollfd fds[2] = {{s.wakeFd, POLLIN, 0}, {s.inotifyFd, POLLIN, 0}};
    const int count = paused ? 1 : 2;
    if (readAgain && !paused) {
      fds[1].revents = POLLIN;
    } else if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(s.wakeFd, &value, sizeof value);
    }
    if (s.stopRequested.load()) break;
    if (paused) continue;

    readAgain = false;
    if (count == 2 && (fds[1].revents & POLLIN)) {
      readAgain = ReadEvents(s, pending, 0) > 0;
      if (readAgain) lastRead = std::chrono::steady_clock::now();
      translate(false);
    } else if (!pending.Empty() && std::chrono::steady_clock::now() >= heldSince + kMoveGrace) {
      translate(true);
    } else if (pending.Empty() && !tree->Walking() && tree->HasIdleWork() && !g_holdLooks.load()) {
      tree->DoIdleWork(kLookBatch);
    }
    bool progress = false;
    if (tree->Walking() && tree->State() == TreeState::Running) {
      tree->ContinueWalk(kWalkBatch);
      s.ring.EndOfRead();
      if (!ready && tree->WatchedDirectories() >= nextProgress) {
        nextProgress = tree->WatchedDirectories() / kProgressStep * kProgressStep + kProgressStep;
        progress = true;
      }
    }
    if (tree->State() != TreeState::Running) break;
    // Directories that could not be watched, or can be now, are told at
    // once, before Ready.
    const bool notice = !noticeTold && !tree->SnapshotNotice().empty();
    noticeTold = noticeTold || notice;
    if (tree->TakeUnwatchedChanged() || progress || notice) {
      SetStatus(s, ready ? WatchPhase::Ready : WatchPhase::Adding, tree->WatchedDirectories());
    }
  }

  if (tree->State() == TreeState::Running && s.stopRequested.load()) {
    // A stop reports what the kernel had queued up to this moment, no more:
    // it never waits for further changes.
    int queued = 0;
    if (::ioctl(s.inotifyFd, FIONREAD, &queued) == 0 && queued > 0) {
      ReadEvents(s, pending, static_cast<size_t>(queued));
    }
    translate(true);
  }
  s.ring.EndOfRead();
  if (tree->State() == TreeState::Failed) {
    SetStatus(s, WatchPhase::Failed, tree->WatchedDirectories(), tree->Reason());
  } else if (tree->State() == TreeState::Ended) {
    SetStatus(s, WatchPhase::Ended, tree->WatchedDirectories(), tree->Reason());
  }
  s.ring.ProducerDone();
}

bool FailStart(int error) {
  g_lastError = WatchErrorReason(error);
  DirHandle = -1;
  return false;
}

// The fanotify backend's watch thread: the mark covers the whole tree from
// the start, so it is ready at once and only reads.
void FanotifyLoop(Session& s) {
  FanotifySource* source = s.fanotify.get();
  SetStatus(s, WatchPhase::Ready, 0);
  while (!s.stopRequested.load()) {
    const bool paused = g_pauseReads.load();
    if (paused) {
      std::lock_guard lock(g_pauseMutex);
      g_pauseSeen = true;
      g_pauseChanged.notify_all();
    }
    pollfd fds[3] = {{s.wakeFd, POLLIN, 0},
                     {source ? source->Fd() : -1, POLLIN, 0},
                     {source ? source->MountsFd() : -1, POLLPRI, 0}};
    const int count = paused || source == nullptr ? 1 : 3;
    if (::poll(fds, count, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      [[maybe_unused]] ssize_t n = ::read(s.wakeFd, &value, sizeof value);
    }
    if (s.stopRequested.load()) break;
    if (count == 3 && (fds[1].revents & POLLIN)) {
      source->ReadAndTranslate(kReadBytes);
      s.ring.EndOfRead();
    }
    if (count == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
      // A mount table change: what was queued before it is reported first,
      // then the watch ends if the tree's filesystem went with it.
      int queued = 0;
      if (::ioctl(source->Fd(), FIONREAD, &queued) == 0 && queued > 0) {
        source->ReadAndTranslate(static_cast<size_t>(queued));
        s.ring.EndOfRead();
      }
      source->MountsChanged();
    }
    if (source != nullptr && source->State() != TreeState::Running) break;
  }
  if (source != nullptr && source->State() == TreeState::Running && s.stopRequested.load()) {
    // What the kernel had queued when the stop came is reported, no more.
    int queued = 0;
    if (::ioctl(source->Fd(), FIONREAD, &queued) == 0 && queued > 0) {
      source->ReadAndTranslate(static_cast<size_t>(queued));
    }
  }
  s.ring.EndOfRead();
  if (source != nullptr && source->State() == TreeState::Failed) {
    SetStatus(s, WatchPhase::Failed, 0, source->Reason());
  } else if (source != nullptr && source->State() == TreeState::Ended) {
    SetStatus(s, WatchPhase::Ended, 0, source->Reason());
  }
  s.ring.ProducerDone();
}

// Starts the fanotify backend's session; false (with the reason kept) when
// the directory cannot be watched so.
bool StartFanotify(Session& session, const std::string& root, int rootFd) {
  struct stat info;
  if ((rootFd >= 0 ? ::fstat(rootFd, &info) : ::stat(root.c_str(), &info)) != 0) return FailStart(errno);
  if (S_ISDIR(info.st_mode)) {
    session.fanotify = std::make_unique<FanotifySource>(root, session.ring, rootFd);
    std::string reason;
    if (int error = session.fanotify->Open(&reason); error != 0) {
      FailStart(error);
      if (!reason.empty()) g_lastError = reason;
      return false;
    }
  }
  return true;
}

void Wake(Session& s) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wakeFd, &one, sizeof one);
}

}  // namespace

namespace {

// StartWatch, or StartWatchOfOpened with `rootFd` not -1.
bool Start(const std::string& path, int rootFd, EventRoutine eventRoutine, StatusRoutine statusRoutine) {
  StopWatch();

  WatchedDir = path;
  EventCallback = std::move(eventRoutine);
  if (WatchedDir.empty() || WatchedDir.back() != '/') WatchedDir.push_back('/');
  g_lastError.clear();

  std::string root = WatchedDir;
  if (root.size() > 1) root.pop_back();

  // Nothing but a directory can be watched, whichever backend runs: a file
  // would be accepted and never bring a row.
  struct stat info;
  if ((rootFd >= 0 ? ::fstat(rootFd, &info) : ::stat(root.c_str(), &info)) != 0) return FailStart(errno);
  if (!S_ISDIR(info.st_mode)) {
    g_lastError = NotDirectoryReason();
    DirHandle = -1;
    return false;
  }

  auto session = std::make_unique<Session>();
  session->status = std::move(statusRoutine);
  session->backend = SelectedWatchBackend();
  const bool automatic = session->backend == WatchBackend::Auto;
  if (automatic) session->backend = FanotifyAvailable() ? WatchBackend::Fanotify : WatchBackend::Inotify;
  if (rootFd >= 0 && session->backend != WatchBackend::Fanotify) {
    // The inotify tree finds its root by name again and again.
    g_lastError = "内核不支持所需的 fanotify 功能（需要 Linux 5.17 或更高版本）";
    DirHandle = -1;
    return false;
  }
  if (session->backend == WatchBackend::Fanotify && !StartFanotify(*session, root, rootFd)) {
    if (!automatic || rootFd >= 0) return false;
    // The filesystem will not take the mark: inotify watches it.
    session->fanotify.reset();
    session->backend = WatchBackend::Inotify;
    g_lastError.clear();
  }
  if (session->backend == WatchBackend::Fanotify) {
    session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (session->wakeFd < 0) return FailStart(errno);
    DirHandle = session->fanotify ? session->fanotify->Fd() : session->wakeFd;
    Session& s = *session;
    g_session = std::move(session);
    s.dispatchThread = std::thread(&ChangeRing::Dispatch, &s.ring);
    s.watchThread = std::thread(FanotifyLoop, std::ref(s));
    return true;
  }
  session->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (session->inotifyFd < 0) return FailStart(errno);
  session->root = root;
  session->tree = std::make_unique<InotifyTree>(session->inotifyFd, root, session->ring);
  if (int error = session->tree->WatchRoot(); error != 0) return FailStart(error);
  session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->wakeFd < 0) return FailStart(errno);

  DirHandle = session->inotifyFd;
  Session& s = *session;
  g_session = std::move(session);
  s.dispatchThread = std::thread(&ChangeRing::Dispatch, &s.ring);
  s.watchThread = std::thread(WatchLoop, std::ref(s));
  return true;
}

}  // namespace

bool StartWatch(const std::string& path, EventRoutine eventRoutine, StatusRoutine statusRoutine) {
  return Start(path, -1, std::move(eventRoutine), std::move(statusRoutine));
}

bool StartWatchOfOpened(int directoryFd, const std::string& path, EventRoutine eventRoutine,
                        StatusRoutine statusRoutine) {
  if (directoryFd < 0) return FailStart(EBADF);
  return Start(path, directoryFd, std::move(eventRoutine), std::move(statusRoutine));
}

void StopWatch() {
  if (!g_session) {
    DirHandle = 0;
    return;
  }
  Session& s = *g_session;
  s.stopRequested.store(true);
  Wake(s);
  s.watchThread.join();
  s.dispatchThread.join();
  g_session.reset();
  DirHandle = 0;
  std::lock_guard lock(g_statusMutex);
  g_status = WatchStatus{};
}

std::string LastWatchError() { return g_lastError; }

WatchStatus CurrentWatchStatus() {
  std::lock_guard lock(g_statusMutex);
  return g_status;
}

namespace testing {
uint64_t LooksFinished() { return g_looksFinished.load(); }
void HoldLooks(bool held) {
  g_holdLooks.store(held);
  if (g_session) Wake(*g_session);
}

void PauseWatchReads(bool paused) {
  {
    std::lock_guard lock(g_pauseMutex);
    g_pauseSeen = false;
  }
  g_pauseReads.store(paused);
  if (!g_session) return;
  Wake(*g_session);
  if (paused) {
    // Return only once the watch thread has left the kernel queue alone.
    std::unique_lock lock(g_pauseMutex);
    g_pauseChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_pauseSeen; });
  }
}
}  // namespace testing

}  // namespace dirmon
