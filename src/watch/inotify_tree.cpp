#include "watch/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
// opening, reading and closing are not changes.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;
constexpr uint32_t kChildMask = kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW;

// How far ahead an old-name event looks for its new-name half. The kernel
// queues the two back to back; only events of other processes can come
// between them.
constexpr int kMoveLookahead = 128;

// Directories a moved-in tree gets watched for at once; the rest of it is
// left to the background walk.
constexpr size_t kSubtreeBudget = 4096;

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

std::string Join(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append("/").append(name);
  return path;
}

}  // namespace

InotifyTree::InotifyTree(int fd, std::string root, TreeEvents& out)
    : m_fd(fd), m_root(std::move(root)), m_out(out) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

int InotifyTree::WatchRoot() {
  struct stat info;
  if (::stat(m_root.c_str(), &info) != 0) return errno;
  m_rootDevice = info.st_dev;
  // The root itself may be reached through a symbolic link; nothing below it is.
  int wd = ::inotify_add_watch(m_fd, m_root.c_str(), kWatchMask | IN_ONLYDIR);
  if (wd < 0) return errno;
  m_rootWd = wd;
  Node& root = m_nodes[wd];
  root.seen = m_generation;
  m_walk.push_back({wd, false});
  return 0;
}

std::string InotifyTree::RelativePath(int wd) const {
  // Collect the names from the directory up to the root, then join them.
  const std::string* parts[256];
  size_t count = 0;
  size_t length = 0;
  for (auto it = m_nodes.find(wd); it != m_nodes.end() && it->first != m_rootWd;
       it = m_nodes.find(it->second.parent)) {
    if (count == std::size(parts)) break;
    parts[count++] = &it->second.name;
    length += it->second.name.size() + 1;
  }
  std::string path;
  path.reserve(length);
  while (count > 0) {
    if (!path.empty()) path.push_back('/');
    path.append(*parts[--count]);
  }
  return path;
}

std::string InotifyTree::FullPath(std::string_view relative) const {
  if (relative.empty()) return m_root;
  if (m_root == "/") return "/" + std::string(relative);
  return Join(m_root, relative);
}

int InotifyTree::FindChild(int parentWd, std::string_view name) const {
  auto parent = m_nodes.find(parentWd);
  if (parent == m_nodes.end()) return -1;
  for (int child : parent->second.children) {
    auto it = m_nodes.find(child);
    if (it != m_nodes.end() && it->second.name == name) return child;
  }
  return -1;
}

int InotifyTree::WatchChild(int parentWd, const std::string& name) {
  const std::string path = FullPath(Join(RelativePath(parentWd), name));
  const size_t limit = testing::g_watchLimit.load(std::memory_order_relaxed);
  int wd = limit != 0 && m_nodes.size() >= limit ? (errno = ENOSPC, -1)
                                                 : ::inotify_add_watch(m_fd, path.c_str(), kChildMask);
  if (wd < 0) {
    if (errno == ENOSPC) {
      Fail(WatchLimitReason());
    }
    // ENOENT, ENOTDIR: it vanished or was replaced meanwhile; its own events
    // tell the rest. EACCES: a directory we may not read stays unwatched.
    return -1;
  }
  auto known = m_nodes.find(wd);
  if (known != m_nodes.end()) {
    // The same directory seen again: found by the walk and by an event, or
    // reached twice through a bind mount. A rescan after lost events may find
    // it renamed: follow it there.
    known->second.seen = m_generation;
    if (m_rescanning && wd != m_rootWd &&
        (known->second.parent != parentWd || known->second.name != name) && FindChild(parentWd, name) < 0) {
      Reparent(wd, parentWd, name);
    }
    return -1;
  }
  m_retired.erase(wd);
  Node& node = m_nodes[wd];
  node.parent = parentWd;
  node.name = name;
  node.seen = m_generation;
  m_nodes[parentWd].children.push_back(wd);
  return wd;
}

void InotifyTree::ListDirectory(int wd, bool report, bool visitKnown,
                                std::vector<int>& newDirectories) {
  const std::string relative = RelativePath(wd);
  int dirFd = ::open(FullPath(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (dirFd < 0 && wd == m_rootWd) {
    dirFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (report) {
      std::string path = Join(relative, name);
      m_out.Record(kActionAdded, path);
      RememberScanned(std::move(path));
    }
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    struct stat info;
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Never into another file system, never through a symbolic link.
    if (!S_ISDIR(info.st_mode) || info.st_dev != m_rootDevice) continue;
    const std::string childName(name);
    int child = WatchChild(wd, childName);
    if (m_state != TreeState::Running) break;
    if (child >= 0) {
      newDirectories.push_back(child);
    } else if (visitKnown) {
      int known = FindChild(wd, childName);
      if (known >= 0) newDirectories.push_back(known);
    }
  }
  ::closedir(dir);
}

void InotifyTree::ContinueWalk(size_t budget) {
  std::vector<int> found;
  while (budget-- > 0 && !m_walk.empty() && m_state == TreeState::Running) {
    WalkItem item = m_walk.front();
    m_walk.pop_front();
    if (m_nodes.count(item.wd) == 0) continue;
    found.clear();
    ListDirectory(item.wd, false, item.visitKnown, found);
    for (int wd : found) m_walk.push_back({wd, item.visitKnown});
  }
  if (m_walk.empty() && m_rescanning) FinishRescan();
}

void InotifyTree::ScanNewDirectory(int wd) {
  // The directory is watched already, so whatever appears in it from now on
  // has its own events; what appeared before the watch is reported here.
  // Subdirectories found on the way are watched and scanned the same way.
  std::vector<int> pending{wd};
  std::vector<int> found;
  while (!pending.empty() && m_state == TreeState::Running) {
    int next = pending.back();
    pending.pop_back();
    found.clear();
    ListDirectory(next, true, false, found);
    pending.insert(pending.end(), found.begin(), found.end());
  }
}

void InotifyTree::WatchSubtree(int wd) {
  // A directory that arrived with its contents: watch what is below it at
  // once, so changes right after the move are seen. A very large tree goes on
  // in the background walk.
  std::deque<int> pending{wd};
  std::vector<int> found;
  for (size_t budget = kSubtreeBudget; budget > 0 && !pending.empty() && m_state == TreeState::Running;
       --budget) {
    int next = pending.front();
    pending.pop_front();
    found.clear();
    ListDirectory(next, false, false, found);
    pending.insert(pending.end(), found.begin(), found.end());
  }
  for (int rest : pending) m_walk.push_back({rest, false});
}

void InotifyTree::Detach(int wd) {
  auto it = m_nodes.find(wd);
  if (it == m_nodes.end()) return;
  auto parent = m_nodes.find(it->second.parent);
  if (parent != m_nodes.end()) {
    auto& siblings = parent->second.children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), wd), siblings.end());
  }
}

void InotifyTree::Retire(int wd) {
  // Drop the watches of a directory and everything below it: it has left the
  // tree. Events still queued for them are ignored until the kernel confirms
  // the removal.
  Detach(wd);
  std::vector<int> pending{wd};
  while (!pending.empty()) {
    int next = pending.back();
    pending.pop_back();
    auto it = m_nodes.find(next);
    if (it == m_nodes.end()) continue;
    pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
    ::inotify_rm_watch(m_fd, next);
    m_retired.insert(next);
    m_nodes.erase(it);
  }
}

void InotifyTree::Reparent(int wd, int newParent, std::string name) {
  Detach(wd);
  Node& node = m_nodes[wd];
  node.parent = newParent;
  node.name = std::move(name);
  m_nodes[newParent].children.push_back(wd);
}

void InotifyTree::Rescan() {
  // After lost events the tree may hold directories nobody watches yet, and
  // our map may hold directories that are gone. Walk everything again,
  // quietly: the lost events are not invented.
  ++m_generation;
  m_rescanning = true;
  m_scannedPaths.clear();
  m_scannedOrder.clear();
  m_usedMoveTargets.clear();
  m_walk.clear();
  m_nodes[m_rootWd].seen = m_generation;
  m_walk.push_back({m_rootWd, true});
}

void InotifyTree::FinishRescan() {
  m_rescanning = false;
  std::vector<int> stale;
  for (const auto& [wd, node] : m_nodes) {
    if (node.seen != m_generation) stale.push_back(wd);
  }
  for (int wd : stale) Retire(wd);
}

void InotifyTree::RememberScanned(std::string path) {
  // The kernel may also have queued a creation event for this entry (it
  // appeared after the directory's watch, before the listing). Every such
  // event is already queued when the listing ends, so it lies within the
  // bytes read or readable now.
  int pendingBytes = 0;
  if (::ioctl(m_fd, FIONREAD, &pendingBytes) != 0) pendingBytes = 0;
  const uint64_t id = m_nextScanId++;
  m_scannedPaths[path] = id;
  m_scannedOrder.push_back({m_streamEnd + static_cast<uint64_t>(pendingBytes),
                            std::chrono::steady_clock::now() + kScanMemory, std::move(path), id});
}

bool InotifyTree::ForgetScanned(const std::string& path) {
  return m_scannedPaths.erase(path) > 0;
}

void InotifyTree::ExpireScanned(uint64_t streamOffset) {
  if (m_scannedOrder.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  while (!m_scannedOrder.empty() && m_scannedOrder.front().streamOffset <= streamOffset &&
         m_scannedOrder.front().time <= now) {
    auto it = m_scannedPaths.find(m_scannedOrder.front().path);
    if (it != m_scannedPaths.end() && it->second == m_scannedOrder.front().id) m_scannedPaths.erase(it);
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

size_t InotifyTree::Process(std::span<const uint8_t> data, uint64_t streamOffset, bool final) {
  m_streamEnd = streamOffset + data.size();
  size_t offset = 0;
  RawEvent event;
  while (m_state == TreeState::Running && ReadEvent(data, offset, event)) {
    const uint64_t position = streamOffset + offset;
    const size_t eventStart = offset;
    offset += event.size;
    ExpireScanned(position);

    if (event.mask & IN_Q_OVERFLOW) {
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
        Retire(event.wd);
        m_retired.erase(event.wd);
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
    if (event.name.empty()) continue;  // the directory's own change; its parent reports it

    const std::string path = Join(RelativePath(event.wd), event.name);
    const bool isDirectory = (event.mask & IN_ISDIR) != 0;

    if (event.mask & IN_CREATE) {
      if (ForgetScanned(path)) continue;  // a scan reported it already
      m_out.Record(kActionAdded, path);
      if (isDirectory && FindChild(event.wd, event.name) < 0) {
        int wd = WatchChild(event.wd, std::string(event.name));
        if (wd >= 0) ScanNewDirectory(wd);
      }
    } else if (event.mask & IN_DELETE) {
      ForgetScanned(path);
      m_out.Record(kActionRemoved, path);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      m_out.Record(kActionModified, path);
    } else if (event.mask & IN_MOVED_FROM) {
      ForgetScanned(path);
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
      if (!found && endOfData && !final) return eventStart;  // the other half may be on its way
      const int movedWd = isDirectory ? FindChild(event.wd, event.name) : -1;
      if (found && m_nodes.count(target.wd) != 0 && m_retired.count(target.wd) == 0) {
        m_usedMoveTargets.push_back(streamOffset + ahead);
        const std::string newPath = Join(RelativePath(target.wd), target.name);
        ForgetScanned(newPath);
        m_out.Rename(path, newPath);
        if (movedWd >= 0) {
          Reparent(movedWd, target.wd, std::string(target.name));
        } else if (isDirectory) {
          // It was not watched where it came from; it is now.
          int wd = WatchChild(target.wd, std::string(target.name));
          if (wd >= 0) WatchSubtree(wd);
        }
      } else {
        // Moved out of the tree (or into a part of it we do not watch).
        if (found) m_usedMoveTargets.push_back(streamOffset + ahead);
        m_out.Record(kActionRemoved, path);
        if (movedWd >= 0) Retire(movedWd);
      }
    } else if (event.mask & IN_MOVED_TO) {
      // Moved in from outside the tree: a creation. A directory brings its
      // contents along; those are watched, not reported.
      if (ForgetScanned(path)) continue;
      m_out.Record(kActionAdded, path);
      if (isDirectory && FindChild(event.wd, event.name) < 0) {
        int wd = WatchChild(event.wd, std::string(event.name));
        if (wd >= 0) WatchSubtree(wd);
      }
    }
  }
  return m_state == TreeState::Running ? offset : data.size();
}

}  // namespace dirmon
