// What every watched directory of an inotify tree held when last seen, kept
// so that the changes hidden by a kernel queue overflow can be told after
// all: a rescan lists each directory again, compares it with what it held,
// and reports the differences as reconstructed changes.
//
// Kept cheaply: the listings are filled by the walk that adds the watches;
// an event only updates the names of a listing and marks the entry's facts
// as unknown, and the marked entries are looked at in batches while the
// watch thread has nothing else to do. An entry whose facts are unknown
// still counts: a name that vanished is reported, only a change of its
// content cannot be told.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "watch/directory_listing.h"

namespace dirmon {

class ChangeOut;

// What the snapshot needs of the tree that owns it.
class SnapshotHost {
 public:
  // The directory's path relative to the watched directory.
  virtual std::string DirectoryPath(int wd) const = 0;
  // Where the directory `wd` stands now: the watch of its parent (-1 for
  // the watched directory) and its name. False when the tree has no such
  // directory.
  virtual bool PlaceOf(int wd, int& parentWd, std::string& name) const = 0;
  // The watch of the directory `name` in `parentWd`, or -1.
  virtual int ChildOf(int parentWd, std::string_view name) const = 0;
  // An O_PATH descriptor of the watched directory `wd` (the caller closes
  // it), or -1 when it is not there any more.
  virtual int OpenDirectory(int wd) = 0;
  // A descriptor to list the watched directory `wd` (the caller closes it),
  // or -1 when it is not there any more.
  virtual int OpenForListing(int wd) = 0;
  // Bytes of kernel events queued and not read yet.
  virtual size_t QueuedBytes() = 0;
  // The stream offset up to which every event queued now lies.
  virtual uint64_t StreamEndNow() = 0;
  // A reconstructed change of `path` was found by a listing taken now: the
  // kernel's own events about it, queued before, must not be told again.
  virtual void RememberReconstructed(const std::string& path, int32_t action) = 0;

 protected:
  ~SnapshotHost() = default;
};

class TreeSnapshot {
 public:
  TreeSnapshot(SnapshotHost& host, ChangeOut& out, size_t limitBytes);
  ~TreeSnapshot();
  TreeSnapshot(const TreeSnapshot&) = delete;
  TreeSnapshot& operator=(const TreeSnapshot&) = delete;

  // False once the snapshot passed its limit and was dropped.
  bool Keeping() const { return m_keeping; }
  // Set once the snapshot was dropped (UTF-8, for the user).
  const std::string& Notice() const { return m_notice; }
  // Heap the snapshot holds now.
  size_t MemoryBytes() const { return m_bytes; }
  size_t Entries() const { return m_entries; }

  // --- Listings (the walk, a directory that arrived, the rescan) ---
  // A listing of `wd` starts. `compare`: it is the rescan's, to be compared
  // with what the directory held; otherwise it is what the directory holds.
  void BeginListing(int wd, bool compare);
  // One entry of the listing other than a directory, with the type and inode
  // the directory's entries gave (`type` a DT_ value). Its facts are looked
  // at later, while the watch is idle, so that a walk costs what reading the
  // names does; a listing to be compared, or one without types, looks at
  // once. True every so many entries, as a measure of the work done.
  bool ListedEntry(int wd, int dirFd, const char* name, unsigned char type, uint64_t inode);
  // A directory of the listing, with its facts as its watch read them
  // (`facts` null: not watched; they are read now).
  bool ListedDirectory(int wd, int dirFd, const char* name, const EntryFacts* facts);
  // Whether the kernel's events told of `name` in `wd`, which a listing
  // other than the rescan's is about to look at, already.
  bool Told(int wd, std::string_view name) const;
  // The rescan found the directory `childWd`, new to the tree's watches, as
  // `name` in `parentWd`.
  void ChildAdded(int parentWd, int childWd, std::string_view name);
  // The listing of `wd` is complete; a compared one tells its differences.
  // `dirFd` is the listing's descriptor, still open.
  void EndListing(int wd, int dirFd);

  // The walk left `wd`, a small directory without subdirectories, unlisted:
  // it is listed while the watch is idle, so that the tree is ready sooner.
  // Until then it counts as never listed whole.
  void ListLater(int wd) {
    if (m_keeping) m_unlisted.push_back(wd);
  }

  // The first walk began at this file time (ns): in a directory it had not
  // listed whole, entries born since are new.
  void SetWalkStart(int64_t ns) { m_walkStartNs = ns; }

  // --- Kernel events ---
  void Created(int wd, std::string_view name, bool directory);
  void Changed(int wd, std::string_view name);
  void Removed(int wd, std::string_view name);
  void Moved(int fromWd, std::string_view fromName, int toWd, std::string_view toName, bool directory);
  // The directory left the tree.
  void Forget(int wd);
  // The rescan found the directory `wd`, which stood as `oldName` in
  // `oldParentWd`, elsewhere: it was moved while events were lost.
  void DirectoryMoved(int wd, int oldParentWd, std::string_view oldName);
  // A kernel event about `path` is about to be reported: a reconstructed
  // change of the same path still waiting goes first.
  void BeforeLive(const std::string& path) {
    if (!m_waitingPaths.empty()) FlushFor(path);
  }
  // Tells a rename the kernel reported, where a rescan may have found its
  // old name gone (`oldFound`) or its new name made (`newFound`) already:
  // each half is told once.
  void LiveRename(const std::string& oldPath, bool oldFound, const std::string& newPath, bool newFound);

  // --- Overflow and rescan ---
  // The kernel dropped events; its overflow record is at `position`.
  void Overflow(uint64_t position);
  void StartRescan();
  // The rescan is over: `stale` are the directories it did not find (still
  // in the tree's map). Everything found is reported.
  void FinishRescan(const std::vector<int>& stale);
  // The kernel's events are translated up to stream offset `processed`.
  void Reached(uint64_t processed);

  // --- Batches of looks while idle ---
  bool HasLooks() const { return m_keeping && !m_rescanning && (!m_dirty.empty() || !m_unlisted.empty()); }
  // Lists directories left unlisted and looks at marked entries, up to
  // about `budget` entries.
  void Look(size_t budget);

 private:
  struct DirState {
    DirectoryListing listing;
    std::unique_ptr<DirectoryListing> fresh;  // the rescan's listing, while it is taken
    bool complete = false;  // `listing` holds the whole directory
    uint32_t lookFrom = 0;  // the entry where the next batch of looks goes on
  };
  struct Found {
    int32_t action = 0;  // 0 once told
    std::string path;
    EntryFacts facts;     // as the snapshot held it (removed) or as found now
    int64_t bornNs = 0;   // birth time of what was found now, where known
    int dirWd = -1;       // the directory that holds (held) it; its name ends `path`
    int childWd = -1;     // a directory found now: its own watch, where it has one
  };
  // Where a directory stands: its parent's watch and its name.
  struct Place {
    int parentWd = -1;
    std::string name;
  };
  // One row of the reconstructed sequence, its paths named when it is told.
  struct Step;
  class Replay;

  DirState* StateOf(int wd);
  // The state of `wd`, made when it has none (a directory kept as listed
  // and empty gets an empty complete listing).
  DirState* StateFor(int wd);
  bool EmptyListed(int wd) const {
    return wd >= 0 && static_cast<size_t>(wd) < m_emptyListed.size() && m_emptyListed[static_cast<size_t>(wd)];
  }
  void Put(DirectoryListing& listing, std::string_view name, const EntryFacts& facts);
  bool Erase(DirectoryListing& listing, std::string_view name);
  // Empties a listing of the snapshot, counting what it held off.
  void Release(DirectoryListing& listing);
  void MarkDirty(int wd) { m_dirty.insert(wd); }
  // Lists directories of m_unlisted; returns the entries listed.
  size_t ListUnlisted(size_t budget);
  void CheckLimit();
  void Drop();
  void Compare(int wd, const std::string& directory, int dirFd, const DirectoryListing& before,
               const DirectoryListing& after);
  void CompareSince(int wd, const std::string& directory, int dirFd, const DirectoryListing& seen,
                    const DirectoryListing& after);
  void Wait(int32_t action, int dirWd, std::string_view name, std::string path, const EntryFacts& facts,
            int64_t bornNs = 0);
  // Tells what the rescan found as a sequence of rows that could have
  // happened in that order, from the tree as the rows before told it to the
  // tree as it is.
  void TellFindings();
  // Whether what vanished and what appeared with the same inode number are
  // one file renamed, not a file deleted and another made in its inode.
  bool SameFile(const Found& vanished, const Found& appeared) const;
  void FlushFor(const std::string& path);
  // Takes back a change of `path` found by the rescan and not told yet.
  bool Withdraw(const std::string& path, int32_t action);
  void Tell(const Found& found);

  SnapshotHost& m_host;
  ChangeOut& m_out;
  size_t m_limit;
  bool m_keeping = true;
  bool m_rescanning = false;
  std::string m_notice;
  size_t m_bytes = 0;
  bool m_overfull = false;  // a directory holds as many entries as a listing can
  size_t m_entries = 0;
  size_t m_listedSinceStep = 0;
  int64_t m_walkStartNs = 0;
  std::unordered_map<int, DirState> m_dirs;
  // Directories listed whole and found empty, by watch: they have no state.
  std::vector<bool> m_emptyListed;
  std::unordered_set<int> m_dirty;  // directories with entries to look at
  std::vector<int> m_unlisted;      // directories to list while idle
  std::unique_ptr<char[]> m_listBuffer;  // while there are
  // The entries of the last batch of looks, while events that may have
  // come before them are still unread: their facts may be newer than those
  // events, so a loss among them makes the facts unknown again.
  std::vector<std::pair<int, std::string>> m_tentative;
  uint64_t m_tentativeEnd = 0;
  // What the rescan found, told when it ends (a name that vanished may turn
  // up elsewhere: a rename).
  std::vector<Found> m_waiting;
  std::unordered_map<std::string, size_t> m_waitingPaths;
  // Directories the rescan found moved, by watch, with where they stood
  // before; and where the directories it did not find stood. Kept until
  // the findings are told.
  std::unordered_map<int, Place> m_movedFrom;
  std::unordered_map<int, Place> m_stalePlaces;
  bool m_holding = false;   // the rescan is over, its findings wait for
  uint64_t m_releaseAt = 0;  // the events up to here
  uint64_t m_processed = 0;
};

}  // namespace dirmon
