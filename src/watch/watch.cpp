#include "watch/watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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
#include "watch/change_source.h"
#include "watch/fanotify_source.h"
#include "watch/inotify_source.h"
#include "watch/inotify_tree.h"
#include "watch/watch_backend.h"
#include "watch/watch_errors.h"
#include "watch/watch_testing.h"

namespace dirmon {


namespace {

struct Session {
  int wakeFd = -1;
  StatusRoutine status;
  std::atomic<bool> stopRequested{false};

  WatchBackend backend = WatchBackend::Inotify;

  // Constructed once WatchedDir and EventCallback are set for this watch.
  ChangeRing ring{NotifyRing, WatchedDir, EventCallback};
  std::unique_ptr<ChangeSource> source;  // the inotify tree or the fanotify mark

  std::thread watchThread;
  std::thread dispatchThread;

  ~Session() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

std::unique_ptr<Session> g_session;  // window thread only
std::string g_lastError;             // window thread only
std::atomic<bool> g_pauseReads{false};
// The watch thread says here that it has stopped reading for a pause.
std::mutex g_pauseMutex;
std::condition_variable g_pauseChanged;
bool g_pauseSeen = false;  // guarded by g_pauseMutex

std::mutex g_statusMutex;
WatchStatus g_status;  // guarded by g_statusMutex

void SetStatus(Session& session, WatchPhase phase, ChangeSource& source) {
  WatchStatus status;
  status.phase = phase;
  source.Describe(status);
  if (phase == WatchPhase::Failed || phase == WatchPhase::Ended) status.reason = source.Reason();
  status.backend = session.backend;
  {
    std::lock_guard lock(g_statusMutex);
    g_status = status;
    g_status.newlyUnwatched.clear();
  }
  if (session.status) session.status(status);
}

// A session's watch thread as the host of its source.
class SessionHost final : public SourceHost {
 public:
  explicit SessionHost(Session& s) : m_s(s) {}
  int WakeFd() const override { return m_s.wakeFd; }
  bool StopRequested() const override { return m_s.stopRequested.load(); }
  bool ReadsPaused() const override { return g_pauseReads.load(); }
  void PauseSeen() override {
    std::lock_guard lock(g_pauseMutex);
    g_pauseSeen = true;
    g_pauseChanged.notify_all();
  }
  void HandOver() override { m_s.ring.EndOfRead(); }
  void Tell(WatchPhase phase, ChangeSource& source) override { SetStatus(m_s, phase, source); }

 private:
  Session& m_s;
};

void WatchThread(Session& s) {
  SessionHost host(s);
  RunSource(*s.source, host);
  s.ring.ProducerDone();
}

bool FailStart(int error) {
  g_lastError = WatchErrorReason(error);
  DirHandle = -1;
  return false;
}

// Starts the fanotify backend's session; false (with the reason kept) when
// the directory cannot be watched so.
bool StartFanotify(Session& session, const std::string& root, int rootFd) {
  struct stat info;
  if ((rootFd >= 0 ? ::fstat(rootFd, &info) : ::stat(root.c_str(), &info)) != 0) return FailStart(errno);
  if (!S_ISDIR(info.st_mode)) return FailStart(ENOTDIR);
  auto source = std::make_unique<FanotifySource>(root, session.ring, rootFd);
  std::string reason;
  if (int error = source->Open(&reason); error != 0) {
    FailStart(error);
    if (!reason.empty()) g_lastError = reason;
    return false;
  }
  DirHandle = source->Fd();
  session.source = std::move(source);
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
    session->backend = WatchBackend::Inotify;
    g_lastError.clear();
  }
  if (session->backend == WatchBackend::Inotify) {
    auto source = std::make_unique<InotifySource>(root, session->ring);
    if (int error = source->Open(); error != 0) return FailStart(error);
    DirHandle = source->Fd();
    session->source = std::move(source);
  }
  session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->wakeFd < 0) return FailStart(errno);

  Session& s = *session;
  g_session = std::move(session);
  s.dispatchThread = std::thread(&ChangeRing::Dispatch, &s.ring);
  s.watchThread = std::thread(WatchThread, std::ref(s));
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
uint64_t LooksFinished() { return InotifySource::LooksFinished(); }
void HoldLooks(bool held) {
  InotifySource::HoldLooks(held);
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
