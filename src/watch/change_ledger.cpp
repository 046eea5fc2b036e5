#include "watch/change_ledger.h"

#include <sys/ioctl.h>

#include <algorithm>

#include "base/events.h"
#include "watch/inotify_tree.h"

namespace dirmon {
namespace {

// A scanned entry is remembered at least this long, so that a creation event
// the kernel queues a moment after the entry became visible is still matched.
constexpr auto kScanMemory = std::chrono::milliseconds(100);

}  // namespace

ChangeLedger::ChangeLedger(int fd, ChangeOut& out) : m_fd(fd), m_out(out) {}

size_t ChangeLedger::QueuedBytes() const {
  int queued = 0;
  if (::ioctl(m_fd, FIONREAD, &queued) != 0) return 0;
  return static_cast<size_t>(queued);
}

void ChangeLedger::Clear() {
  m_scannedPaths.clear();
  m_scannedOrder.clear();
  m_usedMoveTargets.clear();
}

bool ChangeLedger::TakeMoveTarget(uint64_t position) {
  auto used = std::find(m_usedMoveTargets.begin(), m_usedMoveTargets.end(), position);
  if (used == m_usedMoveTargets.end()) return false;
  m_usedMoveTargets.erase(used);
  return true;
}

bool ChangeLedger::TellCreated(const std::string& path, uint64_t position) {
  BeforeLive(path);
  if (ScannedAlready(path, kActionAdded, position)) return false;
  m_out.Record(kActionAdded, path);
  return true;
}

void ChangeLedger::TellRemoved(const std::string& path, uint64_t position) {
  BeforeLive(path);
  // Found missing by a rescan: told already.
  if (!TakeScannedBefore(path, kActionRemoved, position)) m_out.Record(kActionRemoved, path);
}

void ChangeLedger::TellModified(const std::string& path, uint64_t position) {
  BeforeLive(path);
  if (!ScannedAlready(path, kActionModified, position)) m_out.Record(kActionModified, path);
}

void ChangeLedger::TellRenamed(const std::string& oldPath, const std::string& newPath, uint64_t position) {
  // A rescan may have found the old name gone or the new one made already:
  // each half is told once.
  const bool oldFound = TakeScannedBefore(oldPath, kActionRemoved, position);
  const bool newFound = TakeScannedBefore(newPath, kActionAdded, position);
  if (oldFound && newFound) return;  // the rescan found both
  if (oldFound && !Withdraw(oldPath, kActionRemoved)) {
    // Its old name was told gone already: what is left is the new name.
    BeforeLive(newPath);
    m_out.Record(kActionAdded, newPath);
    return;
  }
  if (newFound && !Withdraw(newPath, kActionAdded)) {
    BeforeLive(oldPath);
    m_out.Record(kActionRemoved, oldPath);
    return;
  }
  BeforeLive(oldPath);
  BeforeLive(newPath);
  m_out.Rename(oldPath, newPath);
}

void ChangeLedger::TellMovedOut(const std::string& path, uint64_t position) {
  const bool told = TakeScannedBefore(path, kActionRemoved, position);  // a rescan found it gone
  BeforeLive(path);
  if (!told) m_out.Record(kActionRemoved, path);
}

void ChangeLedger::TellListed(int32_t action, std::string path) {
  m_out.Record(action, path);
  Remember(std::move(path), action);
}

void ChangeLedger::Remember(std::string path, int32_t action) {
  // The kernel may also have queued an event for this entry (it changed
  // after the directory's watch, before the listing). Every such event is
  // already queued when the listing ends, so it lies within the bytes read
  // or readable now.
  const uint64_t id = m_nextScanId++;
  const uint64_t end = StreamEndNow();
  m_scannedPaths[path] = {id, action, end, false};
  m_scannedOrder.push_back({end, std::chrono::steady_clock::now() + kScanMemory, std::move(path), id});
}

bool ChangeLedger::ScannedAlready(const std::string& path, int32_t action, uint64_t position) {
  if (m_scannedPaths.empty()) return false;
  auto it = m_scannedPaths.find(path);
  if (it == m_scannedPaths.end()) return false;
  if (action == kActionAdded) {
    if (it->second.action != kActionAdded) return false;
    m_scannedPaths.erase(it);
    return true;
  }
  // A change queued before the listing ended is in what the listing saw.
  if (position < it->second.streamOffset) return true;
  // A write changes the file's times before its data, and is queued after
  // it: the listing may have seen a write whose event comes later still.
  if (it->second.action == kActionModified && !it->second.laterChangeSeen) {
    it->second.laterChangeSeen = true;
    return true;
  }
  return false;
}

bool ChangeLedger::TakeScannedBefore(const std::string& path, int32_t action, uint64_t position) {
  if (m_scannedPaths.empty()) return false;
  auto it = m_scannedPaths.find(path);
  if (it == m_scannedPaths.end()) return false;
  const bool before = it->second.action == action && position < it->second.streamOffset;
  m_scannedPaths.erase(it);
  return before;
}

void ChangeLedger::ExpireScanned(uint64_t position) {
  const auto now = std::chrono::steady_clock::now();
  while (!m_scannedOrder.empty() && m_scannedOrder.front().streamOffset <= position &&
         m_scannedOrder.front().time <= now) {
    auto it = m_scannedPaths.find(m_scannedOrder.front().path);
    if (it != m_scannedPaths.end() && it->second.id == m_scannedOrder.front().id) m_scannedPaths.erase(it);
    m_scannedOrder.pop_front();
  }
}

void ChangeLedger::Hold(int32_t action, const std::string& path) {
  Remember(path, action);
  // Found by comparing a whole listing, told after it: only events queued
  // before its end are the same change, never a later one.
  m_scannedPaths[path].laterChangeSeen = true;
  m_heldPaths.emplace(path, m_heldActions.size());
  m_heldActions.push_back(action);
}

void ChangeLedger::ReleaseHeld() {
  m_heldActions.clear();
  m_heldPaths.clear();
}

void ChangeLedger::FlushHeld(const std::string& path) {
  auto it = m_heldPaths.find(path);
  if (it == m_heldPaths.end()) return;
  int32_t& action = m_heldActions[it->second];
  if (action != 0) TellReconstructed(action, it->first);
  action = 0;
  m_heldPaths.erase(it);
}

bool ChangeLedger::Withdraw(const std::string& path, int32_t action) {
  auto it = m_heldPaths.find(path);
  if (it == m_heldPaths.end() || m_heldActions[it->second] != action) return false;
  m_heldActions[it->second] = 0;
  m_heldPaths.erase(it);
  return true;
}

void ChangeLedger::TellReconstructed(int32_t action, const std::string& path) {
  m_out.Record(action | kActionReconstructed, path);
}

void ChangeLedger::TellReconstructedRename(const std::string& oldPath, const std::string& newPath) {
  m_out.Rename(oldPath, newPath, kActionReconstructed);
}

}  // namespace dirmon
