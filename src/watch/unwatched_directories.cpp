/*
 * Keeps the unwatched directories in a map keyed by parent watch and name, so each parent's
 * entries sit together in name order. Mark adds an entry or refreshes one and queues a first-time
 * entry for TakeNew, while Forget, ForgetBelow and ForgetUnseen remove entries. Every first mark
 * and every removal sets the flag that TakeChanged reads and clears, and paths are built from the
 * index's relative path of the parent.
 */
#include "watch/unwatched_directories.h"

#include "watch/directory_index.h"
#include "watch/inotify_tree.h"
#include "watch/watch_errors.h"

namespace dirmon {

UnwatchedDirectories::UnwatchedDirectories(const DirectoryIndex& index) : m_index(index) {}

UnwatchedDirectories::~UnwatchedDirectories() = default;

void UnwatchedDirectories::Mark(int parentWd, std::string_view name, int error, uint32_t generation) {
  // A repeated mark keeps its entry and its since time, refreshing only the error and the
  // generation that saw it.
  auto [it, added] = m_unwatched.try_emplace({parentWd, std::string(name)}, Info{error, {}, generation});
  it->second.seen = generation;
  it->second.error = error;
  if (!added) return;
  // Once it is watched, what was born in it from now on counts as new.
  it->second.since = FileSystemNow();
  m_newly.push_back({JoinPath(m_index.RelativePath(parentWd), name), UnwatchedReason(error)});
  m_changed = true;
}

void UnwatchedDirectories::Forget(int parentWd, std::string_view name) {
  if (m_unwatched.empty()) return;
  auto it = m_unwatched.find(std::pair<int, std::string>(parentWd, std::string(name)));
  if (it == m_unwatched.end()) return;
  m_unwatched.erase(it);
  m_changed = true;
}

void UnwatchedDirectories::ForgetBelow(int parentWd) {
  if (m_unwatched.empty()) return;
  // The empty name sorts before any other, so this is the parent's first entry; the loop then
  // stops at the first entry of another parent.
  auto first = m_unwatched.lower_bound(std::pair<int, std::string>(parentWd, std::string()));
  auto last = first;
  while (last != m_unwatched.end() && last->first.first == parentWd) ++last;
  if (first == last) return;
  m_unwatched.erase(first, last);
  m_changed = true;
}

void UnwatchedDirectories::ForgetUnseen(uint32_t generation) {
  for (auto it = m_unwatched.begin(); it != m_unwatched.end();) {
    // Each walk refreshes seen on the entries it marks, so an older generation here means walk
    // `generation` did not find it.
    if (it->second.seen != generation) {
      it = m_unwatched.erase(it);
      m_changed = true;
    } else {
      ++it;
    }
  }
}

bool UnwatchedDirectories::Find(int parentWd, std::string_view name, FileStamp& since) const {
  if (m_unwatched.empty()) return false;
  auto it = m_unwatched.find(std::pair<int, std::string>(parentWd, std::string(name)));
  if (it == m_unwatched.end()) return false;
  since = it->second.since;
  return true;
}

std::vector<std::string> UnwatchedDirectories::NamesIn(int parentWd) const {
  std::vector<std::string> names;
  for (auto it = m_unwatched.lower_bound(std::pair<int, std::string>(parentWd, std::string()));
       it != m_unwatched.end() && it->first.first == parentWd; ++it) {
    names.push_back(it->first.second);
  }
  return names;
}

std::vector<UnwatchedDirectory> UnwatchedDirectories::First(size_t count) const {
  std::vector<UnwatchedDirectory> first;
  // Taken in key order, parent watch then name, not in the order marked.
  for (auto it = m_unwatched.begin(); it != m_unwatched.end() && first.size() < count; ++it) {
    first.push_back({JoinPath(m_index.RelativePath(it->first.first), it->first.second), UnwatchedReason(it->second.error)});
  }
  return first;
}

std::vector<UnwatchedDirectory> UnwatchedDirectories::TakeNew() { return std::exchange(m_newly, {}); }

}  // namespace dirmon
