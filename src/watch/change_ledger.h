// What an inotify tree has told, and so whether a change is told live, told
// as reconstructed, or not told at all. Three sources tell changes: the
// kernel's events, the listings of directories that arrived (entries born
// before their watch have no event), and the rescan after lost events,
// whose findings are reconstructed. They overlap: a listing sees what an
// event queued meanwhile tells too, a rescan finds what an event still
// queued tells too, and a rename's new-name event is used up by its
// old-name half. The ledger keeps what each told until the events that
// could overlap it are read, and every change goes out through it.
//
// An event's position is its offset in everything read from the inotify
// descriptor; the kernel queues events in order, so a position tells
// whether an event was queued before a listing ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace dirmon {

class ChangeOut;

class ChangeLedger {
 public:
  // `fd`: the tree's inotify descriptor, asked how much is still queued.
  ChangeLedger(int fd, ChangeOut& out);
  ChangeLedger(const ChangeLedger&) = delete;
  ChangeLedger& operator=(const ChangeLedger&) = delete;

  // --- The event stream ---
  // Events are read up to this stream offset.
  void SetStreamEnd(uint64_t end) { m_streamEnd = end; }
  // Bytes of kernel events queued and not read yet.
  size_t QueuedBytes() const;
  // The stream offset up to which every event queued now lies.
  uint64_t StreamEndNow() const { return m_streamEnd + QueuedBytes(); }
  // The event at `position` is next: what scans told before it and long
  // enough ago can overlap no event from here on.
  void AtEvent(uint64_t position) {
    if (!m_scannedOrder.empty()) ExpireScanned(position);
  }
  // Lost events: nothing told so far is known to overlap what comes.
  void Clear();

  // --- Live events ---
  // Whether the event at `position` is a new-name half a rename used up.
  bool MoveTargetUsed(uint64_t position) {
    return !m_usedMoveTargets.empty() && TakeMoveTarget(position);
  }
  // The new-name half at `position` belongs to a rename told already.
  void UseMoveTarget(uint64_t position) { m_usedMoveTargets.push_back(position); }
  // Each tells the kernel's event at `position` about `path` unless a scan
  // told the same change already. TellCreated: whether it was told.
  bool TellCreated(const std::string& path, uint64_t position);
  void TellRemoved(const std::string& path, uint64_t position);
  void TellModified(const std::string& path, uint64_t position);
  // A rename within the tree, whose halves a rescan may have told already.
  void TellRenamed(const std::string& oldPath, const std::string& newPath, uint64_t position);
  // A rename out of the tree: the old name is gone.
  void TellMovedOut(const std::string& path, uint64_t position);

  // --- Listings ---
  // A listing found `path` (made or changed before its directory's watch,
  // as `action` says) and tells it now.
  void TellListed(int32_t action, std::string path);

  // --- Reconstructed changes ---
  // A rescan found a change of `path`, held until the rescan's findings are
  // told together; the kernel's events about it, queued before, are not
  // told again. Held changes are numbered from 0 in the order held.
  void Hold(int32_t action, const std::string& path);
  // Whether held change `slot` is still to be told: a live event about its
  // path has not told it (or taken it back) meanwhile.
  bool StillHeld(size_t slot) const { return m_heldActions[slot] != 0; }
  // The held changes are told (or given up); numbering starts again.
  void ReleaseHeld();
  void TellReconstructed(int32_t action, const std::string& path);
  void TellReconstructedRename(const std::string& oldPath, const std::string& newPath);

 private:
  struct Scanned {
    uint64_t streamOffset;
    std::chrono::steady_clock::time_point time;
    std::string path;
    uint64_t id;
  };
  struct ScannedEntry {
    uint64_t id;
    int32_t action;
    uint64_t streamOffset;  // events before this offset were queued before the listing
    bool laterChangeSeen;   // a change event after the listing was taken for the listed one
  };

  bool TakeMoveTarget(uint64_t position);
  void Remember(std::string path, int32_t action);
  // Whether an event of `action` for `path` at `position` tells what a scan
  // has told already.
  bool ScannedAlready(const std::string& path, int32_t action, uint64_t position);
  // Whether a scan told `path` with `action` from a listing that ended after
  // the event at `position` was queued; either way, `path` is forgotten.
  bool TakeScannedBefore(const std::string& path, int32_t action, uint64_t position);
  void ExpireScanned(uint64_t position);
  // A live event about `path` is about to be told: a held change of the
  // same path goes first.
  void BeforeLive(const std::string& path) {
    if (!m_heldPaths.empty()) FlushHeld(path);
  }
  void FlushHeld(const std::string& path);
  // Takes back the held change of `path` if it is `action`.
  bool Withdraw(const std::string& path, int32_t action);

  int m_fd;
  ChangeOut& m_out;
  uint64_t m_streamEnd = 0;
  // New-name events already used by the rename they complete, by stream offset.
  std::vector<uint64_t> m_usedMoveTargets;
  // Entries a scan told, until the kernel's own events that may overlap
  // the scan have all been read.
  std::unordered_map<std::string, ScannedEntry> m_scannedPaths;
  std::deque<Scanned> m_scannedOrder;
  uint64_t m_nextScanId = 1;
  // Held reconstructed changes: the action of each (0 once told or taken
  // back), and the first of each path.
  std::vector<int32_t> m_heldActions;
  std::unordered_map<std::string, size_t> m_heldPaths;
};

}  // namespace dirmon
