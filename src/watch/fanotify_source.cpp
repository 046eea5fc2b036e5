#include "watch/fanotify_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/events.h"
#include "watch/inotify_tree.h"
#include "watch/watch_testing.h"

namespace dirmon {
namespace testing {
std::atomic<bool> g_reportOwnChanges{false};
void ReportOwnChanges(bool report) { g_reportOwnChanges.store(report); }
}  // namespace testing

namespace {

// Why fanotify_init refused, for the person; empty for an error fanotify
// itself does not explain.
std::string FanotifyInitReason(int error) {
  if (error == EPERM) return "fanotify 需要 root 权限（CAP_SYS_ADMIN）";
  if (error == EINVAL) return "内核不支持所需的 fanotify 功能（需要 Linux 5.17 或更高版本）";
  return {};
}

// The kernel reports the directory and name of every entry event, the entry's
// own handle as well (so a deleted or moved directory is known by it), one
// record for both names of a rename, and a pidfd for the process. Without a
// queue limit nothing is lost under a flood; the queue's memory grows instead.
constexpr unsigned kInitFlags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET |
                                FAN_REPORT_PIDFD | FAN_UNLIMITED_QUEUE;
// The changes the inotify source reports too. Closing after a write is left
// out: it would add a modification to every file created and closed.
constexpr uint64_t kMarkMask = FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_ATTRIB | FAN_RENAME | FAN_ONDIR;
// A directory above the root on another filesystem: its own moving and
// deletion. Nothing else asks for these, so every such record is its.
constexpr uint64_t kAboveMask = FAN_MOVE_SELF | FAN_DELETE_SELF | FAN_ONDIR;

// The kernel opens a pidfd for every record of a read before it returns, so
// one read must hold few enough records (a few hundred at most, at about 80
// bytes each) to leave the program's descriptor table room.
constexpr size_t kReadBytes = 16 * 1024;
// What one turn of the watch loop reads at most.
constexpr size_t kTurnBytes = 64 * 1024;
// How much more a lookup may read ahead to find a directory's later rename or
// deletion.
constexpr size_t kLookAheadBytes = 8 * 1024 * 1024;
// Records one round may hold; a lookup reads ahead only below this, so a
// flood cannot keep a round from ending.
constexpr size_t kMaxRoundEvents = 500000;
// Directories deeper than this below the filesystem's root are not followed.
constexpr size_t kMaxDepth = 100000;
// Directory handles remembered, inside the tree and outside it, so the
// filtering of a busy filesystem stays a lookup (a node takes about 150
// bytes). Past this, those known to lie outside are forgotten first.
constexpr size_t kMaxNodes = 200000;
// How long a lookup waits for the deletion record of a directory that is
// gone. The kernel queues it just after the directory goes, so it comes at
// once unless the deleting thread was preempted in between; a directory
// replaced by a rename over it has none, and is given up after this.
constexpr auto kGoneWait = std::chrono::seconds(1);
// Process descriptors held at once (one per process of a read).
constexpr size_t kMaxHeldPidfds = 64;

// A handle as map key: its type and its bytes.
std::string HandleKey(const file_handle& handle) {
  std::string key(sizeof(int) + handle.handle_bytes, '\0');
  std::memcpy(key.data(), &handle.handle_type, sizeof(int));
  std::memcpy(key.data() + sizeof(int), handle.f_handle, handle.handle_bytes);
  return key;
}

std::unique_ptr<file_handle, decltype(&std::free)> HandleOfKey(const std::string& key) {
  const size_t bytes = key.size() - sizeof(int);
  auto* handle = static_cast<file_handle*>(std::malloc(sizeof(file_handle) + bytes));
  handle->handle_bytes = static_cast<unsigned>(bytes);
  std::memcpy(&handle->handle_type, key.data(), sizeof(int));
  std::memcpy(handle->f_handle, key.data() + sizeof(int), bytes);
  return {handle, &std::free};
}

// The handle of the directory open as `fd`, or empty; `mountId` is set to
// the id of the mount it was opened through.
std::string HandleOfFd(int fd, int* mountId = nullptr) {
  alignas(file_handle) uint8_t storage[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(storage);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int id = 0;
  if (::name_to_handle_at(fd, "", handle, &id, AT_EMPTY_PATH) != 0) return {};
  if (mountId != nullptr) *mountId = id;
  return HandleKey(*handle);
}

// The target of a link, or empty (also when it does not fit in PATH_MAX: the
// kernel refuses a longer path for a descriptor's link).
std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n))
                                                          : std::string();
}

// The name under which the directory open as `parentFd` holds inode `inode`,
// from its listing; empty when it holds none.
std::string NameOfInode(int parentFd, ino_t inode) {
  const int fd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return {};
  }
  std::string name;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_ino != inode || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    name = entry->d_name;
    break;
  }
  ::closedir(dir);
  return name;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : m_fd(fd) {}
  ~FdCloser() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int m_fd;
};

// A one-value /proc file (comm): its text without the line end the kernel
// puts after it. Only that last LF goes: a command may name itself with a
// line break inside (prctl PR_SET_NAME takes any bytes), and cutting there
// would show another name.
std::string ReadProcValue(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[256];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return {};
  std::string value(text, static_cast<size_t>(n));
  if (value.ends_with('\n')) value.pop_back();
  return value;
}

}  // namespace

FanotifySource::FanotifySource(std::string root, ChangeOut& out, int rootFd)
    : m_root(std::move(root)), m_givenFd(rootFd), m_out(out), m_ownPid(::getpid()) {}

FanotifySource::~FanotifySource() {
  ForgetProcesses();
  if (m_fd >= 0) ::close(m_fd);
  if (m_mountFd >= 0) ::close(m_mountFd);
  if (m_mountsFd >= 0) ::close(m_mountsFd);
}

int FanotifySource::Open(std::string* reason) {
  // The directory is opened once, and everything after works from that
  // descriptor: a name that leads elsewhere by now changes nothing.
  m_mountFd = m_givenFd >= 0 ? ::openat(m_givenFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_mountFd < 0) return errno;
  // Its path as the kernel has it, for comparing with /proc's links; when
  // too long for that, the chain of parents alone tells inside from outside.
  m_rootPath = ReadLink("/proc/self/fd/" + std::to_string(m_mountFd));
  if (m_rootPath.empty() || m_rootPath[0] != '/') m_rootPath.clear();
  int mountId = 0;
  m_rootHandle = HandleOfFd(m_mountFd, &mountId);
  if (m_rootHandle.empty()) return errno;
  m_mountId = static_cast<uint64_t>(mountId);
  m_fd = ::fanotify_init(kInitFlags, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (m_fd < 0) {
    const int error = errno;
    *reason = FanotifyInitReason(error);
    return error;
  }
  if (::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMarkMask, m_mountFd, nullptr) != 0) {
    const int error = errno;
    // No file handles on this filesystem, or only part of one (a btrfs
    // subvolume): the mark cannot tell its directories apart.
    if (error == EOPNOTSUPP || error == EXDEV || error == ENODEV) *reason = "该文件系统不支持 fanotify 监视";
    return error;
  }
  MarkAbove();
  // fanotify says nothing of unmounting: the mount table does. The tree's
  // mount stays in use while m_mountFd is open, so a lazy unmount takes it
  // out of the table and nothing else.
  m_mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  return 0;
}

// The directories above the root, reached through "..", so that they are
// the ones the root lies in whatever their names.
void FanotifySource::MarkAbove() {
  struct stat child;
  if (::fstat(m_mountFd, &child) != 0) return;
  const dev_t device = child.st_dev;
  int current = ::openat(m_mountFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (current >= 0) {
    struct stat parent;
    if (::fstat(current, &parent) != 0 || (parent.st_dev == child.st_dev && parent.st_ino == child.st_ino)) break;
    if (parent.st_dev == device) {
      // Its rename comes under the filesystem mark, with its handle.
      if (std::string handle = HandleOfFd(current); !handle.empty()) m_aboveHandles.insert(std::move(handle));
    } else {
      // Above a mount point: that filesystem has no mark of ours. One on the
      // directory itself reports its own moving and deletion, in order with
      // the tree's records. A filesystem that refuses it leaves it unwatched.
      ::fanotify_mark(m_fd, FAN_MARK_ADD, kAboveMask, current, nullptr);
    }
    child = parent;
    const int next = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = next;
  }
  if (current >= 0) ::close(current);
}

bool FanotifySource::StillMounted() const {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // not known: the watch goes on
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return true;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  // One mount a line, its id first.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    uint64_t id = 0;
    const auto result = std::from_chars(text.data() + start, text.data() + end, id);
    if (result.ec == std::errc() && id == m_mountId) return true;
    start = end + 1;
  }
  return false;
}

void FanotifySource::MountsChanged() {
  if (m_mountId == 0 || m_state != TreeState::Running || StillMounted()) return;
  End("监视的目录所在的文件系统已被卸载");
}

size_t FanotifySource::ReadMore(size_t limit) {
  size_t total = 0;
  while (total < limit) {
    m_buffer.resize(kReadBytes);
    const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    Parse({m_buffer.data(), static_cast<size_t>(n)});
  }
  return total;
}

void FanotifySource::Parse(std::span<const uint8_t> data) {
  size_t offset = 0;
  while (offset + sizeof(fanotify_event_metadata) <= data.size()) {
    fanotify_event_metadata meta;
    std::memcpy(&meta, data.data() + offset, sizeof meta);
    if (meta.event_len < sizeof meta || offset + meta.event_len > data.size()) break;
    Event event;
    event.mask = meta.mask;
    event.pid = meta.pid;
    if (meta.fd >= 0) ::close(meta.fd);  // never given with file handles; closed all the same
    size_t info = offset + meta.metadata_len;
    const size_t end = offset + meta.event_len;
    while (info + sizeof(fanotify_event_info_header) <= end) {
      fanotify_event_info_header head;
      std::memcpy(&head, data.data() + info, sizeof head);
      if (head.len < sizeof head || info + head.len > end) break;
      const uint8_t* record = data.data() + info;
      if (head.info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
        fanotify_event_info_pidfd pidfd;
        std::memcpy(&pidfd, record, sizeof pidfd);
        NoteProcess(meta.pid, pidfd.pidfd);
      } else if (head.info_type == FAN_EVENT_INFO_TYPE_FID || head.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME ||
                 head.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
                 head.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
        const size_t handleAt = sizeof(fanotify_event_info_fid);
        file_handle handle;
        if (handleAt + sizeof handle > head.len) break;
        std::memcpy(&handle, record + handleAt, sizeof handle);
        const size_t nameAt = handleAt + sizeof handle + handle.handle_bytes;
        if (nameAt > head.len) break;
        std::string key(sizeof(int) + handle.handle_bytes, '\0');
        std::memcpy(key.data(), &handle.handle_type, sizeof(int));
        std::memcpy(key.data() + sizeof(int), record + handleAt + sizeof handle, handle.handle_bytes);
        const char* name = reinterpret_cast<const char*>(record + nameAt);
        std::string nameText(name, strnlen(name, head.len - nameAt));
        if (head.info_type == FAN_EVENT_INFO_TYPE_FID) {
          event.child = std::move(key);
        } else if (head.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
          event.newDir = std::move(key);
          event.newName = std::move(nameText);
        } else {
          event.dir = std::move(key);
          event.name = std::move(nameText);
        }
      }
      info += head.len;
    }
    if ((event.mask & FAN_ONDIR) && (event.mask & (FAN_RENAME | FAN_DELETE)) && !event.child.empty()) {
      m_directoryFates[event.child].push_back(m_events.size());
      if (event.mask & FAN_RENAME) m_lastDirectoryRename = m_events.size();
    }
    m_events.push_back(std::move(event));
    offset += meta.event_len;
  }
}

bool FanotifySource::MayReadAhead() const { return m_events.size() < kMaxRoundEvents; }

size_t FanotifySource::Polled(pollfd* fds) const {
  fds[0] = {m_fd, POLLIN, 0};
  fds[1] = {m_mountsFd, POLLPRI, 0};
  return 2;
}

bool FanotifySource::Serve(const pollfd* fds, SourceHost& host) {
  if (fds[0].revents & POLLIN) {
    ReadAndTranslate(kTurnBytes);
    host.HandOver();
  }
  if (fds[1].revents & (POLLPRI | POLLERR)) {
    // A mount table change: what was queued before it is reported first,
    // then the watch ends if the tree's filesystem went with it.
    if (ReadQueued()) host.HandOver();
    MountsChanged();
  }
  return false;
}

void FanotifySource::Drain(SourceHost&) { ReadQueued(); }

bool FanotifySource::ReadQueued() {
  int queued = 0;
  if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued <= 0) return false;
  ReadAndTranslate(static_cast<size_t>(queued));
  return true;
}

bool FanotifySource::ReadAndTranslate(size_t limit) {
  if (ReadMore(limit) == 0) return false;
  if (m_nodes.size() >= kMaxNodes) {
    DropOutsideNodes();
    // A tree this large changing all over: start again from what the kernel
    // says (every node can be found again).
    if (m_nodes.size() >= kMaxNodes / 2) m_nodes.clear();
  }
  // Records read while translating (looking ahead for a directory's fate)
  // are translated in the same round.
  for (size_t index = 0; index < m_events.size() && m_state == TreeState::Running; ++index) {
    Translate(index);
  }
  m_events.clear();
  m_directoryFates.clear();
  m_lastDirectoryRename = kNone;
  ForgetProcesses();
  return true;
}

namespace {
void ReadProcess(ChangeProcess& process) {
  const std::string base = "/proc/" + std::to_string(process.pid);
  process.comm = ReadProcValue(base + "/comm");
  process.exe = ReadLink(base + "/exe");
}
}  // namespace

// A live pidfd (FAN_NOPIDFD or FAN_EPIDFD when the process had ended by the
// read) says the pid still names the process that made the change, so /proc
// tells about that process and no later one.
void FanotifySource::NoteProcess(int32_t pid, int pidfd) {
  auto [it, added] = m_processes.try_emplace(pid);
  Process& process = it->second;
  if (added) process.info.pid = pid;
  if (pidfd < 0) return;
  if (process.read || process.pidfd >= 0) {
    ::close(pidfd);
  } else if (m_heldPidfds < kMaxHeldPidfds) {
    process.pidfd = pidfd;
    ++m_heldPidfds;
  } else {
    ReadProcess(process.info);
    process.read = true;
    ::close(pidfd);
  }
}

const ChangeProcess* FanotifySource::ProcessOf(const Event& event) {
  auto [it, added] = m_processes.try_emplace(event.pid);
  Process& process = it->second;
  if (added) process.info.pid = event.pid;
  if (process.pidfd >= 0) {
    ReadProcess(process.info);
    process.read = true;
    ::close(process.pidfd);
    process.pidfd = -1;
    --m_heldPidfds;
  }
  return &process.info;
}

void FanotifySource::ForgetProcesses() {
  for (auto& [pid, process] : m_processes) {
    if (process.pidfd >= 0) ::close(process.pidfd);
  }
  m_processes.clear();
  m_heldPidfds = 0;
}

void FanotifySource::Translate(size_t index) {
  const Event event = m_events[index];  // the list may grow while it is translated
  if (event.mask & FAN_Q_OVERFLOW) {
    m_out.EventsLost();
    // Renames may be among the lost: find every directory again.
    m_nodes.clear();
    return;
  }
  if (event.mask & FAN_MOVE_SELF) {
    End("监视的目录的上级目录已被移走或改名");
    return;
  }
  if (event.mask & FAN_DELETE_SELF) {
    End("监视的目录的上级目录已不存在");
    return;
  }
  const bool isDirectory = (event.mask & FAN_ONDIR) != 0;
  if (isDirectory && !event.child.empty() && event.child == m_rootHandle) {
    if (event.mask & FAN_DELETE) {
      End("监视的目录已被删除");
      return;
    }
    if (event.mask & FAN_RENAME) {
      End("监视的目录已被移走或改名");
      return;
    }
  }
  if (isDirectory && (event.mask & FAN_RENAME) && !event.child.empty() && m_aboveHandles.contains(event.child)) {
    End("监视的目录的上级目录已被移走或改名");
    return;
  }
  // dirmon's own writes (its data files, say) are not changes the user made.
  const bool own = event.pid == m_ownPid && !testing::g_reportOwnChanges.load(std::memory_order_relaxed);
  if (event.mask & FAN_RENAME) {
    const std::optional<std::string> from = RelativeOf(event.dir, index);
    const std::optional<std::string> to = RelativeOf(event.newDir, index);
    if (!own) {
      const ChangeProcess* process = ProcessOf(event);
      if (from && to) {
        m_out.Rename(JoinPath(*from, event.name), JoinPath(*to, event.newName), 0, process);
      } else if (from) {
        m_out.Record(kActionRemoved, JoinPath(*from, event.name), process);
      } else if (to) {
        m_out.Record(kActionAdded, JoinPath(*to, event.newName), process);
      }
    }
    if (isDirectory && !event.child.empty()) {
      // Where it is from now on, whether or not it was known before.
      m_nodes[event.child] = Node{event.newDir, event.newName};
      // A directory from outside brings its subdirectories along, which may
      // be known to lie outside: each is looked at again when next met.
      if (to && !from) ++m_generation;
    }
    return;
  }
  const std::optional<std::string> where = RelativeOf(event.dir, index);
  // A change of a directory itself comes with the name ".": it is the
  // directory's change, as its parent sees it; the root's own is no change
  // in the tree.
  const bool itself = event.name == ".";
  if (where && !own && !(itself && where->empty())) {
    const ChangeProcess* process = ProcessOf(event);
    const std::string path = itself ? *where : JoinPath(*where, event.name);
    // The kernel merges a queued event with a later one for the same entry,
    // so one record can say "created, written and deleted": in that order.
    if (event.mask & FAN_CREATE) m_out.Record(kActionAdded, path, process);
    if (event.mask & (FAN_MODIFY | FAN_ATTRIB)) m_out.Record(kActionModified, path, process);
    if (event.mask & FAN_DELETE) m_out.Record(kActionRemoved, path, process);
  }
  if ((event.mask & FAN_DELETE) && isDirectory && !event.child.empty()) {
    if (event.mask & ~(FAN_DELETE | FAN_ONDIR)) {
      // The kernel merged its deletion into the record of its creation (or
      // of another change) still queued: the records of changes inside it
      // come after this one, and are placed by where it was.
      m_nodes[event.child] = Node{event.dir, event.name};
    } else {
      m_nodes.erase(event.child);
    }
  }
}

std::optional<std::string> FanotifySource::RelativeOf(const std::string& handle, size_t index) {
  if (handle.empty()) return std::nullopt;
  // Up the chain of parents to the root, or to a directory known to lie
  // outside; everything passed on the way to the latter lies outside too.
  // Nodes are only added during the walk, so the pointers stay good.
  std::vector<Node*> passed;
  size_t length = 0;
  for (const std::string* at = &handle; *at != m_rootHandle;) {
    if (passed.size() > kMaxDepth) return std::nullopt;
    Node* node = FindNode(*at, index);
    if (node == nullptr) return std::nullopt;
    if (node->top || node->outsideIn == m_generation) {
      for (Node* below : passed) below->outsideIn = m_generation;
      return std::nullopt;
    }
    passed.push_back(node);
    length += node->name.size() + 1;
    at = &node->parent;
  }
  std::string path;
  path.reserve(length);
  for (auto node = passed.rbegin(); node != passed.rend(); ++node) {
    if (!path.empty()) path += '/';
    path += (*node)->name;
  }
  return path;
}

FanotifySource::Node* FanotifySource::FindNode(const std::string& handle, size_t index) {
  if (auto it = m_nodes.find(handle); it != m_nodes.end()) return &it->second;
  // Where the directory was at event `index`: where its first later rename
  // or deletion took it from; with none, where it is now. Whatever the
  // kernel queued up to now is read first, so no such record is missed.
  if (Node* node = NodeFromLaterEvent(handle, index)) return node;
  if (MayReadAhead() && ReadMore(kLookAheadBytes) > 0) {
    if (Node* node = NodeFromLaterEvent(handle, index)) return node;
  }
  Node node;
  const Lookup found = LookUpNow(handle, node);
  // Renamed or deleted while it was looked up: its record, queued by now,
  // says where it was.
  if (MayReadAhead() && ReadMore(kLookAheadBytes) > 0) {
    if (Node* later = NodeFromLaterEvent(handle, index)) return later;
  }
  // Outside now, but a rename queued since the event may have taken it (or
  // a directory above it) out: the chain of parents will tell.
  if (LaterDirectoryRenames(index)) node.outsideIn = 0;
  if (found == Lookup::Failed) return nullptr;
  if (found == Lookup::Gone) {
    // Deleted after the event, and the record of its deletion not queued
    // yet: the kernel queues it right after the directory goes.
    const auto deadline = std::chrono::steady_clock::now() + kGoneWait;
    while (MayReadAhead()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{m_fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      if (ReadMore(kLookAheadBytes) > 0) {
        if (Node* later = NodeFromLaterEvent(handle, index)) return later;
      }
    }
    // No record came (a directory replaced by a rename over it has none):
    // nothing can happen in it any more, and nothing can place it.
    node = Node{};
    node.top = true;
  }
  return &(m_nodes[handle] = std::move(node));
}

FanotifySource::Lookup FanotifySource::LookUpNow(const std::string& handle, Node& node) {
  auto file = HandleOfKey(handle);
  const int fd = ::open_by_handle_at(m_mountFd, file.get(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ESTALE || errno == ENOENT ? Lookup::Gone : Lookup::Failed;
  FdCloser closeFd(fd);
  // The kernel's path for it, when it fits, names it and often shows at
  // once that it lies outside.
  const std::string path = ReadLink("/proc/self/fd/" + std::to_string(fd));
  const int parentFd = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int parentError = errno;
  FdCloser closeParent(parentFd);
  struct stat self;
  if (::fstat(fd, &self) != 0) return Lookup::Failed;
  // Deleted by now (checked after its path was read, which would end in
  // " (deleted)" then).
  if (self.st_nlink == 0) return Lookup::Gone;
  struct stat above;
  if (parentFd < 0) {
    // Not below the root of the mount the tree is seen through: it cannot
    // lie inside the tree.
    if (parentError != ENOENT) return Lookup::Failed;
    node.top = true;
    return Lookup::Found;
  }
  if (::fstat(parentFd, &above) != 0) return Lookup::Failed;
  if (above.st_dev != self.st_dev || above.st_ino == self.st_ino) {
    node.top = true;  // the top of the filesystem
    return Lookup::Found;
  }
  node.parent = HandleOfFd(parentFd);
  if (node.parent.empty()) return Lookup::Failed;
  const bool havePath = !path.empty() && path[0] == '/';
  node.name = havePath ? path.substr(path.rfind('/') + 1) : NameOfInode(parentFd, self.st_ino);
  if (node.name.empty()) return Lookup::Failed;
  const bool inside = havePath && path.size() > m_rootPath.size() && path.starts_with(m_rootPath) &&
                      (m_rootPath == "/" || path[m_rootPath.size()] == '/');
  if (havePath && !inside) node.outsideIn = m_generation;
  return Lookup::Found;
}

FanotifySource::Node* FanotifySource::NodeFromLaterEvent(const std::string& handle, size_t index) {
  auto fates = m_directoryFates.find(handle);
  if (fates == m_directoryFates.end()) return nullptr;
  for (size_t later : fates->second) {
    if (later <= index) continue;
    const Event& event = m_events[later];
    return &(m_nodes[handle] = Node{event.dir, event.name});
  }
  return nullptr;
}

bool FanotifySource::LaterDirectoryRenames(size_t index) const {
  return m_lastDirectoryRename != kNone && m_lastDirectoryRename > index;
}

void FanotifySource::DropOutsideNodes() {
  std::erase_if(m_nodes, [this](const auto& entry) {
    return entry.second.top || entry.second.outsideIn == m_generation;
  });
}

void FanotifySource::End(std::string reason) {
  if (m_state != TreeState::Running) return;
  m_state = TreeState::Ended;
  m_reason = std::move(reason);
}

std::string FanotifyUnavailableReason() {
  const int fd = ::fanotify_init(kInitFlags, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int error = errno;
  std::string reason = FanotifyInitReason(error);
  return reason.empty() ? std::string("fanotify_init: ") + std::strerror(error) : reason;
}

bool FanotifyAvailable() {
  // The same descriptor a watch opens: refused without CAP_SYS_ADMIN (EPERM)
  // and by a kernel that lacks any of the flags (EINVAL).
  const int fd = ::fanotify_init(kInitFlags, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace dirmon
