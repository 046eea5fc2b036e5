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
#include "text/utf8.h"
#include "watch/change_source.h"
#include "watch/fanotify_source.h"
#include "watch/inotify_source.h"
#include "watch/inotify_tree.h"
#include "watch/slot_codec.h"
#include "watch/slot_events.h"
#include "watch/watch_backend.h"
#include "watch/watch_errors.h"
#include "watch/watch_testing.h"

namespace dirmon {


namespace {

struct Session;

// Packs the records of one read into ring slots, straight into the free
// slots of the ring, and hands them all to the dispatcher at the end of the
// read (or sooner, when the ring is full).
class RingWriter : public TreeEvents, public ChangeProcessOut {
 public:
  explicit RingWriter(Session& session) : m_session(session) {}

  // The process behind the records that follow; it travels beside the slot.
  void SetProcess(const ChangeProcess* process) override { m_process = process; }

  void Record(int32_t action, std::string_view relative) override {
    Units(relative, m_name);
    if (m_haveLast && action == m_lastAction && m_name == m_lastName) return;
    Add({{action, m_name}});
    m_haveLast = true;
    m_lastAction = action;
    m_lastName.swap(m_name);
  }

  void Rename(std::string_view oldRelative, std::string_view newRelative, int32_t flags = 0) override {
    Units(oldRelative, m_name);
    Units(newRelative, m_name2);
    Add({{kActionRenamed | flags, m_name}, {kActionRenamedNew | flags, m_name2}});
    m_haveLast = false;
  }

  void EventsLost() override {
    Add({{kActionEventsLost, u""}});
    m_haveLast = false;
  }

  // The read is complete: every slot it filled, the last one too, goes to
  // the dispatcher at once.
  void EndOfRead() {
    if (!m_packer.Empty()) Stage(false);
    PublishStaged();
    m_haveLast = false;
  }

 private:
  using Group = std::initializer_list<std::pair<int32_t, std::u16string_view>>;

  // A rename's two records always share a slot.
  void Add(Group group) {
    const size_t one = group.begin()->second.size();
    const size_t two = group.size() > 1 ? (group.begin() + 1)->second.size() : 0;
    auto fits = [&](const SlotPacker& packer) {
      return group.size() == 1 ? packer.Fits({one}) : packer.Fits({one, two});
    };
    if (!fits(m_packer) && !m_packer.Empty()) Stage(false);
    if (fits(m_packer)) {
      if (m_process != nullptr) m_stageWho.push_back({static_cast<uint32_t>(m_packer.BytesAfter({})), *m_process});
      for (const auto& [action, name] : group) m_packer.Append(action, name);
      return;
    }
    // Longer than a slot holds (very deep paths): the slot carries its chain
    // in the ring's extension for that slot.
    SlotPacker sizing(nullptr, 0);
    const size_t bytes = group.size() == 1 ? sizing.BytesAfter({one}) : sizing.BytesAfter({one, two});
    m_large.assign(std::max(bytes, sizeof(NotifySlot)), 0);
    SlotPacker large(m_large.data(), m_large.size());
    for (const auto& [action, name] : group) large.Append(action, name);
    m_largeWho.clear();
    if (m_process != nullptr) m_largeWho.push_back({0, *m_process});
    Stage(true);
  }

  // Puts the packed slot (or the large chain) into the next free ring slot,
  // waiting for one when the ring is full.
  void Stage(bool large);
  // Hands every staged slot to the dispatcher.
  void PublishStaged();

  // A name's UTF-16 units into `units`, reusing its room; ASCII names (the
  // usual ones) without a detour.
  static void Units(std::string_view name, std::u16string& units) {
    units.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
      const auto byte = static_cast<unsigned char>(name[i]);
      if (byte >= 0x80) {
        units = NameToUtf16(name);
        return;
      }
      units[i] = byte;
    }
  }

  Session& m_session;
  alignas(4) uint8_t m_stage[sizeof(NotifySlot)] = {};
  SlotPacker m_packer{m_stage, sizeof m_stage};
  std::vector<uint8_t> m_large;
  // The processes of the records in the staged slot and in a large one.
  std::vector<SlotProcess> m_stageWho;
  std::vector<SlotProcess> m_largeWho;
  const ChangeProcess* m_process = nullptr;
  bool m_haveLast = false;
  int32_t m_lastAction = 0;
  std::u16string m_lastName;
  std::u16string m_name;  // buffers for the names being recorded
  std::u16string m_name2;
  // Ring slots from `m_published` on: `m_staged` of them are filled and not
  // yet published, and `m_free` (as last seen) may be filled at all.
  uint64_t m_published = 0;
  size_t m_staged = 0;
  size_t m_free = 0;
};

struct Session {
  int wakeFd = -1;
  StatusRoutine status;
  std::atomic<bool> stopRequested{false};

  // The ring's hand-over, a batch at a time. The watch thread owns the slots
  // from published to taken + kRingSlots (exclusive, modulo kRingSlots); the
  // dispatcher owns those from taken to published.
  std::mutex ringMutex;
  std::condition_variable slotsPublished;  // the dispatcher waits on it
  std::condition_variable slotsTaken;      // the watch thread waits on it
  uint64_t published = 0;     // guarded by ringMutex
  uint64_t taken = 0;         // guarded by ringMutex
  bool producerDone = false;  // guarded by ringMutex
  // A slot's chain when it is longer than the slot; empty otherwise.
  std::array<std::vector<uint8_t>, kRingSlots> large;
  // The processes behind a slot's records, where the backend knows them.
  std::array<std::vector<SlotProcess>, kRingSlots> who;
  WatchBackend backend = WatchBackend::Inotify;

  RingWriter writer{*this};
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

void RingWriter::Stage(bool large) {
  Session& s = m_session;
  if (m_staged == m_free) {
    // Never refill a slot the dispatcher has not taken yet: publish what is
    // staged and wait for room.
    std::unique_lock lock(s.ringMutex);
    s.published += m_staged;
    if (m_staged > 0) s.slotsPublished.notify_one();
    m_staged = 0;
    s.slotsTaken.wait(lock, [&] { return s.published - s.taken < kRingSlots; });
    m_published = s.published;
    m_free = kRingSlots - static_cast<size_t>(s.published - s.taken);
  }
  const size_t index = (m_published + m_staged) % kRingSlots;
  NotifySlot& slot = NotifyRing[index];
  if (large) {
    std::memcpy(&slot, m_large.data(), sizeof slot);
    s.large[index] = m_large;
    s.who[index].swap(m_largeWho);
    m_largeWho.clear();
  } else {
    std::memcpy(&slot, m_stage, sizeof slot);
    s.large[index].clear();
    s.who[index].swap(m_stageWho);
    m_stageWho.clear();
    m_packer.Reset();
  }
  ++m_staged;
}

void RingWriter::PublishStaged() {
  if (m_staged == 0) return;
  Session& s = m_session;
  {
    std::lock_guard lock(s.ringMutex);
    s.published += m_staged;
    m_published = s.published;
    m_free = kRingSlots - static_cast<size_t>(s.published - s.taken);
  }
  m_staged = 0;
  s.slotsPublished.notify_one();
}

// The dispatcher: takes every published slot at once (private copies, so
// the watch thread is never held up by the event routine), gives them all
// back, then reports their events.
void DispatchLoop(Session& s) {
  const auto copies = std::make_unique_for_overwrite<NotifySlot[]>(kRingSlots);
  std::vector<std::vector<uint8_t>> large(kRingSlots);
  std::vector<std::vector<SlotProcess>> who(kRingSlots);
  for (;;) {
    uint64_t first;
    uint64_t end;
    {
      std::unique_lock lock(s.ringMutex);
      s.slotsPublished.wait(lock, [&] { return s.taken < s.published || s.producerDone; });
      if (s.taken == s.published) return;  // the watch thread is done and all is reported
      first = s.taken;
      end = s.published;
    }
    const size_t count = static_cast<size_t>(end - first);
    for (size_t i = 0; i < count; ++i) {
      const size_t index = (first + i) % kRingSlots;
      std::memcpy(&copies[i], &NotifyRing[index], sizeof(NotifySlot));
      // The watch thread gets back the emptied vectors, with their room.
      large[i].swap(s.large[index]);
      who[i].swap(s.who[index]);
    }
    {
      std::lock_guard lock(s.ringMutex);
      s.taken = end;
    }
    s.slotsTaken.notify_one();
    for (size_t i = 0; i < count; ++i) {
      ReportSlotEvents(large[i].empty()
                           ? std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&copies[i]), sizeof(NotifySlot))
                           : std::span<const uint8_t>(large[i]),
                       who[i]);
      large[i].clear();
      who[i].clear();
    }
  }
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
  void HandOver() override { m_s.writer.EndOfRead(); }
  void Tell(WatchPhase phase, ChangeSource& source) override { SetStatus(m_s, phase, source); }

 private:
  Session& m_s;
};

void WatchThread(Session& s) {
  SessionHost host(s);
  RunSource(*s.source, host);
  {
    std::lock_guard lock(s.ringMutex);
    s.producerDone = true;
  }
  s.slotsPublished.notify_one();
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
  auto source = std::make_unique<FanotifySource>(root, session.writer, session.writer, rootFd);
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
    auto source = std::make_unique<InotifySource>(root, session->writer);
    if (int error = source->Open(); error != 0) return FailStart(error);
    DirHandle = source->Fd();
    session->source = std::move(source);
  }
  session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->wakeFd < 0) return FailStart(errno);

  Session& s = *session;
  g_session = std::move(session);
  s.dispatchThread = std::thread(DispatchLoop, std::ref(s));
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
