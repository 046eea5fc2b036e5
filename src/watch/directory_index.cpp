#include "watch/directory_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "watch/open_beneath.h"

namespace dirmon {

DirectoryIndex::DirectoryIndex(std::string root) : m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

void DirectoryIndex::MakeRootAbsolute() {
  if (m_root.empty() || m_root[0] == '/') return;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) m_root = JoinPath(cwd, m_root);
}

void DirectoryIndex::AddRoot(int wd, ino_t inode, uint32_t generation) {
  m_rootWd = wd;
  Add(wd, inode, generation);
}

DirectoryIndex::Node& DirectoryIndex::Add(int wd, ino_t inode, uint32_t generation) {
  Node& node = m_nodes[wd];
  node.inode = inode;
  node.seen = generation;
  return node;
}

std::string DirectoryIndex::RelativePath(int wd) const {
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

const std::string& DirectoryIndex::EventPath(int wd, std::string_view name) {
  if (wd != m_eventDirWd) {
    m_eventDir = RelativePath(wd);
    m_eventDirWd = wd;
  }
  m_eventPath.assign(m_eventDir);
  if (!m_eventDir.empty()) m_eventPath.push_back('/');
  m_eventPath.append(name);
  return m_eventPath;
}

bool DirectoryIndex::PlaceOf(int wd, int& parentWd, std::string& name) const {
  auto it = m_nodes.find(wd);
  if (it == m_nodes.end()) return false;
  parentWd = wd == m_rootWd ? -1 : it->second.parent;
  name = it->second.name;
  return true;
}

void DirectoryIndex::Attach(int wd, int parentWd, std::string name) {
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

void DirectoryIndex::Detach(int wd) {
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

std::vector<int> DirectoryIndex::NotSeen(uint32_t generation) const {
  std::vector<int> stale;
  for (const auto& [wd, node] : m_nodes) {
    if (node.seen != generation) stale.push_back(wd);
  }
  return stale;
}

int DirectoryIndex::Open(int wd, int flags, struct statx* info) const {
  const Node* node = Find(wd);
  if (node == nullptr) return -1;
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
  struct statx read;
  struct statx& facts = info != nullptr ? *info : read;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_CTIME | STATX_MTIME | STATX_NLINK | STATX_SIZE, &facts) != 0 ||
      facts.stx_ino != node->inode) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append("/").append(name);
  return path;
}

}  // namespace dirmon
