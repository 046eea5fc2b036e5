#include "watch/inotify_source.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/globals.h"

namespace dirmon {
namespace {

using Clock = std::chrono::steady_clock;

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

std::atomic<bool> g_holdLooks{false};
std::atomic<uint64_t> g_looksFinished{0};  // times a tree caught up with its looks

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

}  // namespace

void InotifySource::ReadBuffer::Consume(size_t bytes) {
  m_begin += bytes;
  if (m_begin == m_end) m_begin = m_end = 0;
}

uint8_t* InotifySource::ReadBuffer::Room(size_t bytes) {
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

InotifySource::InotifySource(std::string root, ChangeOut& out)
    : m_root(std::move(root)), m_out(out), m_nextProgress(kProgressStep) {}

InotifySource::~InotifySource() {
  m_tree.reset();
  if (m_fd >= 0) ::close(m_fd);
}

int InotifySource::Open() {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return errno;
  m_tree = std::make_unique<InotifyTree>(m_fd, m_root, m_out);
  return m_tree->WatchRoot();
}

void InotifySource::HoldLooks(bool held) { g_holdLooks.store(held); }
uint64_t InotifySource::LooksFinished() { return g_looksFinished.load(); }

void InotifySource::Begin() {
  m_tree->UseThreadWorkingDirectory();
  m_lastRead = Clock::now();
}

size_t InotifySource::Polled(pollfd* fds) const {
  fds[0] = {m_fd, POLLIN, 0};
  return 1;
}

int InotifySource::Timeout() {
  const bool walking = m_tree->Walking();
  if (!m_ready && !walking) m_ready = true;
  const bool caughtUp = m_ready && !walking && !m_tree->HasIdleWork();
  if (caughtUp && !m_wasCaughtUp) g_looksFinished.fetch_add(1);
  m_wasCaughtUp = caughtUp;
  if (walking) return 0;
  if (!m_pending.Empty()) return MillisecondsUntil(m_heldSince + kMoveGrace) + 1;
  if (m_tree->HasIdleWork() && !g_holdLooks.load()) return MillisecondsUntil(m_lastRead + kIdleLook);
  return -1;
}

// Reads what the kernel holds onto the end of the pending events: one read
// when `limit` is 0 (the kernel gives as many whole events as fit), otherwise
// until at least `limit` bytes are read or nothing more is queued.
size_t InotifySource::ReadEvents(size_t limit) {
  size_t total = 0;
  do {
    const ssize_t n = ::read(m_fd, m_pending.Room(kReadBytes), kReadBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_pending.Add(static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    ReadOverlapped->reads.fetch_add(1, std::memory_order_relaxed);
    ReadOverlapped->bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  } while (total < limit);
  return total;
}

void InotifySource::Translate(bool final, SourceHost& host) {
  if (m_pending.Empty()) return;
  for (;;) {
    const size_t used = m_tree->Translate(m_pending.Data(), m_pendingStart, final, kTranslateBatch);
    m_pending.Consume(used);
    m_pendingStart += used;
    if (used == 0 || m_pending.Empty() || m_tree->State() != TreeState::Running || host.StopRequested() ||
        host.ReadsPaused()) {
      break;
    }
    // More to translate: take what the kernel has queued meanwhile off its
    // queue first, and hand over what is translated so far.
    host.HandOver();
    if (!final && m_pending.Data().size() < kReadAhead) ReadEvents(0);
  }
  m_heldSince = m_pending.Empty() ? Clock::time_point::max() : std::min(m_heldSince, Clock::now());
  host.HandOver();
}

bool InotifySource::Serve(const pollfd* fds, SourceHost& host) {
  bool found = false;
  if (fds[0].revents & POLLIN) {
    found = ReadEvents(0) > 0;
    if (found) m_lastRead = Clock::now();
    Translate(false, host);
  } else if (!m_pending.Empty() && Clock::now() >= m_heldSince + kMoveGrace) {
    Translate(true, host);
  } else if (m_pending.Empty() && !m_tree->Walking() && m_tree->HasIdleWork() && !g_holdLooks.load()) {
    m_tree->DoIdleWork(kLookBatch);
  }
  if (m_tree->Walking() && m_tree->State() == TreeState::Running) {
    m_tree->ContinueWalk(kWalkBatch);
    host.HandOver();
    if (!m_ready && m_tree->WatchedDirectories() >= m_nextProgress) {
      m_nextProgress = m_tree->WatchedDirectories() / kProgressStep * kProgressStep + kProgressStep;
      m_progress = true;
    }
  }
  return found;
}

void InotifySource::Drain(SourceHost& host) {
  // A stop reports what the kernel had queued up to this moment, no more: it
  // never waits for further changes.
  int queued = 0;
  if (::ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0) ReadEvents(static_cast<size_t>(queued));
  Translate(true, host);
}

// The watched path as given (UTF-8, without its trailing separator)
// followed by a path relative to it.
static std::string FullPath(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  return root == "/" ? root + relative : root + "/" + relative;
}

void InotifySource::Describe(WatchStatus& status) {
  status.directories = m_tree->WatchedDirectories();
  status.unwatched = m_tree->UnwatchedCount();
  for (UnwatchedDirectory& d : m_tree->FirstUnwatched(kNamedUnwatched)) {
    status.firstUnwatched.push_back({FullPath(m_root, d.relative), std::move(d.reason)});
  }
  for (UnwatchedDirectory& d : m_tree->TakeNewlyUnwatched()) {
    status.newlyUnwatched.push_back({FullPath(m_root, d.relative), std::move(d.reason)});
  }
  status.notice = m_tree->SnapshotNotice();
}

bool InotifySource::TakeNews() {
  const bool notice = !m_noticeTold && !m_tree->SnapshotNotice().empty();
  m_noticeTold = m_noticeTold || notice;
  const bool progress = std::exchange(m_progress, false);
  return m_tree->TakeUnwatchedChanged() || progress || notice;
}

}  // namespace dirmon
