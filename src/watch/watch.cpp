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
#include "watch/fanotify_source.h"
#include "watch/inotify_tree.h"
#include "watch/slot_codec.h"
#include "watch/slot_events.h"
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
  int inotifyFd = -1;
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
  std::unique_ptr<FanotifySource> fanotify;  // the fanotify backend's source

  RingWriter writer{*this};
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
      s.writer.EndOfRead();
      if (!final && pending.Data().size() < kReadAhead) ReadEvents(s, pending, 0);
    }
    heldSince = pending.Empty() ? std::chrono::steady_clock::time_point::max()
                                : std::min(heldSince, std::chrono::steady_clock::now());
    s.writer.EndOfRead();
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
      s.writer.EndOfRead();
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
  s.writer.EndOfRead();
  if (tree->State() == TreeState::Failed) {
    SetStatus(s, WatchPhase::Failed, tree->WatchedDirectories(), tree->Reason());
  } else if (tree->State() == TreeState::Ended) {
    SetStatus(s, WatchPhase::Ended, tree->WatchedDirectories(), tree->Reason());
  }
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
      s.writer.EndOfRead();
    }
    if (count == 3 && (fds[2].revents & (POLLPRI | POLLERR))) {
      // A mount table change: what was queued before it is reported first,
      // then the watch ends if the tree's filesystem went with it.
      int queued = 0;
      if (::ioctl(source->Fd(), FIONREAD, &queued) == 0 && queued > 0) {
        source->ReadAndTranslate(static_cast<size_t>(queued));
        s.writer.EndOfRead();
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
  s.writer.EndOfRead();
  if (source != nullptr && source->State() == TreeState::Failed) {
    SetStatus(s, WatchPhase::Failed, 0, source->Reason());
  } else if (source != nullptr && source->State() == TreeState::Ended) {
    SetStatus(s, WatchPhase::Ended, 0, source->Reason());
  }
  {
    std::lock_guard lock(s.ringMutex);
    s.producerDone = true;
  }
  s.slotsPublished.notify_one();
}

// Starts the fanotify backend's session; false (with the reason kept) when
// the directory cannot be watched so.
bool StartFanotify(Session& session, const std::string& root, int rootFd) {
  struct stat info;
  if ((rootFd >= 0 ? ::fstat(rootFd, &info) : ::stat(root.c_str(), &info)) != 0) return FailStart(errno);
  if (S_ISDIR(info.st_mode)) {
    session.fanotify = std::make_unique<FanotifySource>(root, session.writer, session.writer, rootFd);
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
    s.dispatchThread = std::thread(DispatchLoop, std::ref(s));
    s.watchThread = std::thread(FanotifyLoop, std::ref(s));
    return true;
  }
  session->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (session->inotifyFd < 0) return FailStart(errno);
  session->root = root;
  session->tree = std::make_unique<InotifyTree>(session->inotifyFd, root, session->writer);
  if (int error = session->tree->WatchRoot(); error != 0) return FailStart(error);
  session->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (session->wakeFd < 0) return FailStart(errno);

  DirHandle = session->inotifyFd;
  Session& s = *session;
  g_session = std::move(session);
  s.dispatchThread = std::thread(DispatchLoop, std::ref(s));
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
