// The watches of an inotify tree by descriptor: for each watched directory
// where it stands (its parent's watch and its name) and its subdirectories,
// so that the path of an event is put together from the names, and a
// subdirectory is found by its parent and name in one lookup. Besides the
// directories of the tree it knows the other watches the kernel may still
// report: those on the parents of the watched directory, and those removed
// whose last events may still be queued.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct statx;

namespace dirmon {

// `name` below the relative path `directory` ("" is the watched directory).
std::string JoinPath(std::string_view directory, std::string_view name);

class DirectoryIndex {
 public:
  struct Node {
    int parent = -1;
    // The subdirectories, as a list threaded through them, so adding and
    // removing one never walks a list.
    int firstChild = -1;
    int nextSibling = -1;
    int previousSibling = -1;
    uint32_t seen = 0;  // walk generation that last found this directory
    ino_t inode = 0;
    std::string name;
  };

  // `root`: the watched directory's path, as given.
  explicit DirectoryIndex(std::string root);

  // The watched directory's file system path; made absolute once, before
  // the watch thread works from directories of its own.
  const std::string& RootPath() const { return m_root; }
  void MakeRootAbsolute();

  int RootWd() const { return m_rootWd; }
  void AddRoot(int wd, ino_t inode, uint32_t generation);
  size_t Size() const { return m_nodes.size(); }
  bool Has(int wd) const { return m_nodes.count(wd) != 0; }
  Node* Find(int wd) {
    auto it = m_nodes.find(wd);
    return it == m_nodes.end() ? nullptr : &it->second;
  }
  const Node* Find(int wd) const {
    auto it = m_nodes.find(wd);
    return it == m_nodes.end() ? nullptr : &it->second;
  }
  // A directory new to the tree, not yet placed (see Attach).
  Node& Add(int wd, ino_t inode, uint32_t generation);

  // The subdirectory `name` of `parentWd`, or -1.
  int FindChild(int parentWd, std::string_view name) const {
    auto child = m_children.find({parentWd, name});
    return child == m_children.end() ? -1 : child->second;
  }
  // Puts a directory below `parentWd` under `name` / takes it out of its
  // parent's list and the index of names.
  void Attach(int wd, int parentWd, std::string name);
  void Detach(int wd);
  void Reparent(int wd, int newParent, std::string name) {
    Detach(wd);
    Attach(wd, newParent, std::move(name));
  }
  // Takes `wd` and everything below it out of the tree, calling `each` for
  // every directory (`wd` first) while it is still in the index.
  template <typename Each>
  void RemoveSubtree(int wd, Each&& each);
  // The directories a walk of `generation` did not find.
  std::vector<int> NotSeen(uint32_t generation) const;

  std::string RelativePath(int wd) const;
  // JoinPath(RelativePath(wd), name) in a buffer kept from event to event;
  // valid until the next call.
  const std::string& EventPath(int wd, std::string_view name);
  // The watch of the directory's parent (-1 for the root) and its name.
  bool PlaceOf(int wd, int& parentWd, std::string& name) const;

  // Opens a watched directory again through the tree's names with `flags`,
  // checking that it is still the same directory; -1 when it is not there
  // any more. `info` (where given) gets its identity, times, links and size.
  int Open(int wd, int flags, struct statx* info = nullptr) const;

  // Watches on the parents of the root, for their moves and deletion.
  bool IsParent(int wd) const { return m_parents.count(wd) != 0; }
  void AddParent(int wd) {
    if (!Has(wd)) m_parents.insert(wd);
  }
  void ForgetParent(int wd) { m_parents.erase(wd); }
  // Watches removed by the tree; events may still be queued for them until
  // the kernel confirms the removal.
  bool IsRetired(int wd) const { return m_retired.count(wd) != 0; }
  void MarkRetired(int wd) { m_retired.insert(wd); }
  void ForgetRetired(int wd) { m_retired.erase(wd); }

 private:
  // A subdirectory by its parent and name; the name is the child node's own.
  struct ChildKey {
    int parent;
    std::string_view name;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildHash {
    size_t operator()(const ChildKey& key) const {
      return std::hash<std::string_view>{}(key.name) ^ (static_cast<size_t>(key.parent) * 0x9E3779B97F4A7C15ull);
    }
  };

  std::string m_root;
  int m_rootWd = -1;
  // Nodes never move in the map, so the index may point at their names.
  std::unordered_map<int, Node> m_nodes;
  // Every watched directory but the root, by parent and name: finding a
  // child is one lookup however many its parent has.
  std::unordered_map<ChildKey, int, ChildHash> m_children;
  std::unordered_set<int> m_retired;
  std::unordered_set<int> m_parents;
  // EventPath's buffers: the relative path of m_eventDirWd, and the last path.
  int m_eventDirWd = -1;
  std::string m_eventDir;
  std::string m_eventPath;
};

template <typename Each>
void DirectoryIndex::RemoveSubtree(int wd, Each&& each) {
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
    each(next);
    m_nodes.erase(it);
  }
}

}  // namespace dirmon
