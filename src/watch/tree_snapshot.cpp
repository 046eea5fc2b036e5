#include "watch/tree_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>

#include "base/events.h"
#include "watch/change_ledger.h"
#include "watch/inotify_tree.h"
#include "watch/watch.h"
#include "watch/watch_testing.h"

#ifndef DIRMON_SNAPSHOT_LIMIT_MB
#define DIRMON_SNAPSHOT_LIMIT_MB 256
#endif

namespace dirmon {
namespace testing {
std::atomic<size_t> g_snapshotLimit{0};
void LimitSnapshot(size_t bytes) { g_snapshotLimit.store(bytes); }
}  // namespace testing

namespace {

// A change time no file has: the entry's facts are unknown and it waits for
// a look / it was looked for and had gone (its own event tells the rest).
constexpr int64_t kUnknownNs = INT64_MIN;
constexpr int64_t kGoneNs = INT64_MIN + 1;

bool Known(const EntryFacts& facts) { return facts.changedNs != kUnknownNs && facts.changedNs != kGoneNs; }
bool IsDirectory(const EntryFacts& facts) { return facts.type == EntryType::Directory; }

// When `name` in the directory was born: `born` 0 where the file system
// keeps no birth time, `bornOrChanged` then its change time (which is never
// earlier); both 0 when it is gone.
struct Birth {
  int64_t born = 0;
  int64_t bornOrChanged = 0;
};

Birth BirthOf(int dirFd, std::string_view name) {
  struct statx info;
  const std::string path(name);
  if (::statx(dirFd, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BTIME | STATX_CTIME, &info) != 0) {
    return {};
  }
  const auto ns = [](const struct statx_timestamp& time) { return time.tv_sec * 1'000'000'000 + time.tv_nsec; };
  if (info.stx_mask & STATX_BTIME) return {ns(info.stx_btime), ns(info.stx_btime)};
  return {0, ns(info.stx_ctime)};
}

int64_t BornNs(int dirFd, std::string_view name) { return BirthOf(dirFd, name).born; }

// Bytes of directory entries read at once by a listing while idle.
constexpr size_t kListBufferBytes = 16 * 1024;

// Entries listed per unit of the walk's budget (which counts directories).
constexpr size_t kEntriesPerStep = 64;

EntryFacts FactsOf(const struct statx& info) {
  EntryFacts facts;
  facts.inode = info.stx_ino;
  facts.size = static_cast<int64_t>(info.stx_size);
  facts.modifiedNs = info.stx_mtime.tv_sec * 1'000'000'000 + info.stx_mtime.tv_nsec;
  facts.changedNs = info.stx_ctime.tv_sec * 1'000'000'000 + info.stx_ctime.tv_nsec;
  facts.type = S_ISDIR(info.stx_mode) ? EntryType::Directory
               : S_ISREG(info.stx_mode) ? EntryType::File
                                        : EntryType::Other;
  return facts;
}

bool LookAt(int dirFd, const char* name, EntryFacts& facts) {
  struct statx info;
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME, &info) != 0) {
    return false;
  }
  facts = FactsOf(info);
  return true;
}

}  // namespace

TreeSnapshot::TreeSnapshot(SnapshotHost& host, ChangeLedger& ledger, size_t limitBytes)
    : m_host(host), m_ledger(ledger), m_limit(limitBytes) {
  if (m_limit == 0) m_limit = testing::g_snapshotLimit.load();
  if (m_limit == 0) m_limit = size_t{DIRMON_SNAPSHOT_LIMIT_MB} * 1024 * 1024;
}

TreeSnapshot::~TreeSnapshot() = default;

// Heap of one directory's state besides its listing.
constexpr size_t kStateBytes = sizeof(std::pair<const int, std::unique_ptr<int>>) + 128;

TreeSnapshot::DirState* TreeSnapshot::StateFor(int wd) {
  auto [it, added] = m_dirs.try_emplace(wd);
  if (added) {
    m_bytes += kStateBytes;
    if (EmptyListed(wd)) {
      it->second.complete = true;
      m_emptyListed[static_cast<size_t>(wd)] = false;
    }
  }
  return &it->second;
}

TreeSnapshot::DirState* TreeSnapshot::StateOf(int wd) {
  auto it = m_dirs.find(wd);
  return it == m_dirs.end() ? nullptr : &it->second;
}

void TreeSnapshot::Put(DirectoryListing& listing, std::string_view name, const EntryFacts& facts) {
  const size_t bytes = listing.MemoryBytes();
  const size_t entries = listing.Size();
  listing.Put(name, facts);
  m_bytes = m_bytes + listing.MemoryBytes() - bytes;
  if (listing.Size() + 1 >= DirectoryListing::kMaxEntries) m_overfull = true;
  m_entries = m_entries + listing.Size() - entries;
}

bool TreeSnapshot::Erase(DirectoryListing& listing, std::string_view name) {
  const size_t bytes = listing.MemoryBytes();
  const bool erased = listing.Erase(name);
  m_bytes = m_bytes + listing.MemoryBytes() - bytes;
  if (erased) --m_entries;
  return erased;
}

void TreeSnapshot::Release(DirectoryListing& listing) {
  m_bytes -= listing.MemoryBytes();
  m_entries -= listing.Size();
  listing.Clear();
}

void TreeSnapshot::CheckLimit() {
  if (m_keeping && (m_bytes > m_limit || m_overfull)) Drop();
}

void TreeSnapshot::Drop() {
  // Past the limit the tree is still watched; only what lost events hid
  // can no longer be told. What a rescan found so far is still told.
  m_keeping = false;
  // Given back for real: emptied containers would keep their tables, and
  // the listings of a large tree are millions of small blocks that the
  // allocator keeps for itself once freed.
  std::unordered_map<int, DirState>().swap(m_dirs);
  std::vector<bool>().swap(m_emptyListed);
  std::unordered_set<int>().swap(m_dirty);
  std::vector<int>().swap(m_unlisted);
  std::vector<std::pair<int, std::string>>().swap(m_tentative);
  m_bytes = 0;
  m_entries = 0;
  m_notice = "目录树太大，事件丢失时无法补报其间的变化";
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void TreeSnapshot::BeginListing(int wd, bool compare) {
  if (!m_keeping) return;
  DirState& state = *StateFor(wd);
  if (compare) {
    if (state.fresh) Release(*state.fresh);
    state.fresh = std::make_unique<DirectoryListing>();
    return;
  }
  // What events told of a directory not listed before stays: it was told.
  if (state.complete) Release(state.listing);
  state.complete = false;
}

bool TreeSnapshot::ListedEntry(int wd, int dirFd, const char* name, unsigned char type, uint64_t inode) {
  if (!m_keeping) return false;
  DirState* state = StateOf(wd);
  if (state == nullptr) return false;
  EntryFacts facts;
  if (state->fresh || type == DT_UNKNOWN) {
    if (LookAt(dirFd, name, facts)) {
      Put(state->fresh ? *state->fresh : state->listing, name, facts);
      CheckLimit();
    }
  } else {
    // Until its look, the entry is known by name, inode and type: a rescan
    // meanwhile can tell it gone or replaced, not changed.
    facts.inode = inode;
    facts.type = type == DT_REG ? EntryType::File : type == DT_DIR ? EntryType::Directory : EntryType::Other;
    facts.changedNs = kUnknownNs;
    Put(state->listing, name, facts);
    MarkDirty(wd);
    CheckLimit();
  }
  return ++m_listedSinceStep % kEntriesPerStep == 0;
}

bool TreeSnapshot::ListedDirectory(int wd, int dirFd, const char* name, const EntryFacts* facts) {
  if (!m_keeping) return false;
  DirState* state = StateOf(wd);
  if (state == nullptr) return false;
  EntryFacts read;
  if (facts == nullptr && LookAt(dirFd, name, read)) facts = &read;
  if (facts != nullptr) {
    Put(state->fresh ? *state->fresh : state->listing, name, *facts);
    CheckLimit();
  }
  return ++m_listedSinceStep % kEntriesPerStep == 0;
}

bool TreeSnapshot::Told(int wd, std::string_view name) const {
  if (!m_keeping) return false;
  auto it = m_dirs.find(wd);
  // Before a listing ends, the listing holds only what it found and what
  // events told; the entries it found have known facts.
  if (it == m_dirs.end() || it->second.fresh || it->second.complete) return false;
  const std::optional<EntryFacts> facts = it->second.listing.Find(name);
  return facts && !Known(*facts);
}

void TreeSnapshot::ChildAdded(int parentWd, int childWd, std::string_view name) {
  if (!m_keeping) return;
  DirState* parent = StateOf(parentWd);
  if (parent == nullptr || !parent->fresh || !parent->complete) return;
  const std::optional<EntryFacts> before = parent->listing.Find(name);
  if (before && before->inode == 0) return;  // known by name only: nothing to tell it by
  if (before && IsDirectory(*before)) {
    // The same name held a directory before: a new one only if the inode
    // differs (the listing of this entry has just been taken).
    const std::optional<EntryFacts> now = parent->fresh->Find(name);
    if (!now || now->inode == before->inode) return;
  }
  // A directory that was not there before: everything in it is new, which
  // its comparison with an empty listing tells.
  DirState* child = StateFor(childWd);
  Release(child->listing);
  child->complete = true;
}

void TreeSnapshot::EndListing(int wd, int dirFd) {
  if (!m_keeping) return;
  DirState* state = StateOf(wd);
  if (state == nullptr) return;
  if (state->fresh) {
    if (state->complete) {
      Compare(wd, m_host.DirectoryPath(wd), dirFd, state->listing, *state->fresh);
    } else if (m_walkStartNs != 0) {
      CompareSince(wd, m_host.DirectoryPath(wd), dirFd, state->listing, *state->fresh);
    }
    Release(state->listing);
    state->listing = std::move(*state->fresh);  // counted already
    state->fresh.reset();
    // Entries put by events while the listing was taken wait for a look.
    bool unknown = false;
    state->listing.ForEach([&](std::string_view, const EntryFacts& facts) {
      unknown = unknown || facts.changedNs == kUnknownNs;
    });
    if (unknown) MarkDirty(wd);
  }
  m_bytes -= state->listing.MemoryBytes();
  state->listing.Trim();
  m_bytes += state->listing.MemoryBytes();
  state->complete = true;
  if (state->listing.Size() == 0) {
    // Most directories without subdirectories hold nothing either: such a
    // one is kept as one bit until something comes into it.
    Release(state->listing);
    m_bytes -= kStateBytes;
    m_dirs.erase(wd);
    m_dirty.erase(wd);
    if (m_emptyListed.size() <= static_cast<size_t>(wd)) m_emptyListed.resize(static_cast<size_t>(wd) + 1);
    m_emptyListed[static_cast<size_t>(wd)] = true;
  }
}

void TreeSnapshot::Compare(int wd, const std::string& directory, int dirFd, const DirectoryListing& before,
                           const DirectoryListing& after) {
  // An entry known only by its name (inode 0, unknown facts) is the same
  // entry as long as the name is there.
  auto other = [](const EntryFacts& old, const EntryFacts& now) {
    if (IsDirectory(old) != IsDirectory(now)) return true;
    if (old.inode != 0 && now.inode != 0 && old.inode != now.inode) return true;
    return Known(old) && Known(now) && old.type != now.type;
  };
  before.ForEach([&](std::string_view name, const EntryFacts& old) {
    const std::optional<EntryFacts> now = after.Find(name);
    if (!now || other(old, *now)) Wait(kActionRemoved, wd, name, JoinPath(directory, name), old);
  });
  after.ForEach([&](std::string_view name, const EntryFacts& now) {
    const std::optional<EntryFacts> old = before.Find(name);
    if (!old || other(*old, now)) {
      Wait(kActionAdded, wd, name, JoinPath(directory, name), now, BornNs(dirFd, name));
    } else if (!IsDirectory(now) && Known(*old) && Known(now) &&
               (old->size != now.size || old->modifiedNs != now.modifiedNs || old->changedNs != now.changedNs)) {
      // File systems reuse inode numbers at once: a file born after the
      // last change the snapshot knew of is another file under the name.
      const int64_t born = BornNs(dirFd, name);
      if (born != 0 && born > old->changedNs) {
        Wait(kActionRemoved, wd, name, JoinPath(directory, name), *old);
        Wait(kActionAdded, wd, name, JoinPath(directory, name), now, born);
      } else if (old->size != now.size || old->modifiedNs != now.modifiedNs) {
        // Only the content counts: a change time moves with a rename, a
        // link or a chmod too, and the snapshot keeps no mode or owner.
        Wait(kActionModified, wd, name, JoinPath(directory, name), now);
      }
    }
  });
}

void TreeSnapshot::CompareSince(int wd, const std::string& directory, int dirFd, const DirectoryListing& seen,
                                const DirectoryListing& after) {
  // Never listed whole (events were lost during the first walk): only what
  // was born since the walk began is new, unless it was told already.
  after.ForEach([&](std::string_view name, const EntryFacts& now) {
    if (seen.Find(name)) return;
    const Birth birth = BirthOf(dirFd, name);
    if (birth.bornOrChanged >= m_walkStartNs) {
      Wait(kActionAdded, wd, name, JoinPath(directory, name), now, birth.born);
    }
  });
}

void TreeSnapshot::Wait(int32_t action, int dirWd, std::string_view name, std::string path, const EntryFacts& facts,
                        int64_t bornNs) {
  // A directory found now is known by its watch from here on; one that
  // vanished, by where it stood (see TellFindings).
  const int childWd = action == kActionAdded && IsDirectory(facts) ? m_host.ChildOf(dirWd, name) : -1;
  m_ledger.Hold(action, path);
  m_waiting.push_back({action, std::move(path), facts, bornNs, dirWd, childWd});
}

bool TreeSnapshot::SameFile(const Found& vanished, const Found& appeared) const {
  if (IsDirectory(vanished.facts) != IsDirectory(appeared.facts)) return false;
  // A file renamed was born before the last change the snapshot knew of it
  // (a change time is never before the birth); a file made in a reused
  // inode after it. Without birth times, a rename keeps the modification
  // time.
  if (appeared.bornNs != 0 && Known(vanished.facts)) return appeared.bornNs <= vanished.facts.changedNs;
  // Not looked at yet, but listed after the first walk began, when the
  // inode was the vanished file's: a file born before that is the same one
  // (a file made in its inode after it vanished would be born later).
  if (appeared.bornNs != 0 && vanished.facts.inode != 0 && m_walkStartNs != 0) {
    return appeared.bornNs < m_walkStartNs;
  }
  return vanished.facts.modifiedNs != 0 && vanished.facts.modifiedNs == appeared.facts.modifiedNs;
}

void TreeSnapshot::Created(int wd, std::string_view name, bool directory) {
  if (!m_keeping) return;
  // A directory not listed yet keeps what its events told, so a listing
  // after lost events can tell those from what is new.
  DirState* state = StateFor(wd);
  EntryFacts facts;
  facts.changedNs = kUnknownNs;
  facts.type = directory ? EntryType::Directory : EntryType::File;
  Put(state->listing, name, facts);
  if (state->fresh) Put(*state->fresh, name, facts);
  MarkDirty(wd);
  CheckLimit();
}

void TreeSnapshot::Changed(int wd, std::string_view name) {
  if (!m_keeping) return;
  DirState* state = StateOf(wd);
  if (state == nullptr) return;
  // A name the listing does not hold was made while events were lost: the
  // rescan tells it as made, so it is not put here.
  for (DirectoryListing* listing : {&state->listing, state->fresh.get()}) {
    if (listing == nullptr) continue;
    std::optional<EntryFacts> facts = listing->Find(name);
    if (!facts || facts->changedNs == kUnknownNs) continue;
    facts->changedNs = kUnknownNs;
    listing->Put(name, *facts);  // in place: no memory changes
  }
  MarkDirty(wd);
}

void TreeSnapshot::Removed(int wd, std::string_view name) {
  if (!m_keeping) return;
  DirState* state = StateOf(wd);
  if (state == nullptr) return;
  Erase(state->listing, name);
  if (state->fresh) Erase(*state->fresh, name);
}

void TreeSnapshot::Moved(int fromWd, std::string_view fromName, int toWd, std::string_view toName,
                         bool directory) {
  if (!m_keeping) return;
  EntryFacts facts;
  bool found = false;
  if (DirState* from = StateOf(fromWd)) {
    if (std::optional<EntryFacts> old = from->listing.Find(fromName)) {
      facts = *old;
      found = true;
    }
    Erase(from->listing, fromName);
    if (from->fresh) Erase(*from->fresh, fromName);
  }
  // A directory kept as empty gets its listing back.
  DirState* to = EmptyListed(toWd) ? StateFor(toWd) : StateOf(toWd);
  if (to == nullptr || !found) {
    // Not known where it came from: as if made here.
    if (to != nullptr) Created(toWd, toName, directory);
    return;
  }
  // A move keeps the inode and the content; its change time moves.
  facts.changedNs = kUnknownNs;
  Put(to->listing, toName, facts);
  if (to->fresh) Put(*to->fresh, toName, facts);
  MarkDirty(toWd);
  CheckLimit();
}

void TreeSnapshot::DirectoryMoved(int wd, int oldParentWd, std::string_view oldName) {
  // Only where it stood before the lost events counts: a rescan cut short
  // and begun again may move it once more.
  if (m_keeping) m_movedFrom.try_emplace(wd, Place{oldParentWd, std::string(oldName)});
}

void TreeSnapshot::Forget(int wd) {
  if (EmptyListed(wd)) m_emptyListed[static_cast<size_t>(wd)] = false;
  auto it = m_dirs.find(wd);
  if (it == m_dirs.end()) return;
  Release(it->second.listing);
  if (it->second.fresh) Release(*it->second.fresh);
  m_bytes -= kStateBytes;
  m_dirs.erase(it);
  m_dirty.erase(wd);
}

void TreeSnapshot::Overflow(uint64_t position) {
  if (!m_tentative.empty() && position < m_tentativeEnd) {
    // The last looks may have seen changes whose events were lost: what
    // they found is not known to be older than the loss.
    for (const auto& [wd, name] : m_tentative) {
      DirState* state = StateOf(wd);
      if (state == nullptr) continue;
      std::optional<EntryFacts> facts = state->listing.Find(name);
      if (!facts) continue;
      facts->inode = 0;
      facts->changedNs = kUnknownNs;
      state->listing.Put(name, *facts);
    }
  }
  m_tentative.clear();
}

void TreeSnapshot::StartRescan() {
  m_rescanning = true;
  // A rescan cut short by another loss leaves listings half taken.
  for (auto& [wd, state] : m_dirs) {
    if (!state.fresh) continue;
    Release(*state.fresh);
    state.fresh.reset();
  }
}

void TreeSnapshot::FinishRescan(const std::vector<int>& stale) {
  m_rescanning = false;
  // Directories that were not found: everything they held is gone (their
  // own names are gone from their parents' listings).
  for (int wd : stale) {
    // Where it stood, for the rows about it and what it held: the tree
    // forgets it now.
    Place place;
    if (m_host.PlaceOf(wd, place.parentWd, place.name)) m_stalePlaces.try_emplace(wd, std::move(place));
    DirState* state = StateOf(wd);
    if (state == nullptr || !state->complete) continue;
    const std::string directory = m_host.DirectoryPath(wd);
    std::vector<std::pair<std::string, EntryFacts>> gone;
    state->listing.ForEach([&](std::string_view name, const EntryFacts& facts) { gone.emplace_back(name, facts); });
    for (const auto& [name, facts] : gone) Wait(kActionRemoved, wd, name, JoinPath(directory, name), facts);
  }
  // The kernel's events queued before the last listing ended may tell some
  // of these changes themselves (a rename then keeps its two halves
  // together): they are read first.
  m_holding = true;
  m_releaseAt = m_ledger.StreamEndNow();
  Reached(m_processed);
}

void TreeSnapshot::Reached(uint64_t processed) {
  m_processed = processed;
  if (!m_holding || m_rescanning || processed < m_releaseAt) return;
  m_holding = false;
  TellFindings();
  m_waiting.clear();
  m_ledger.ReleaseHeld();
  m_movedFrom.clear();
  m_stalePlaces.clear();
}

struct TreeSnapshot::Step {
  int32_t action = 0;  // kActionRemoved, kActionAdded or kActionRenamed
  int fromWd = -1;     // where it stood (removed, renamed)
  std::string fromName;
  int toWd = -1;  // where it stands (added, renamed)
  std::string toName;
  int wd = -1;  // a directory's own watch, where it has one
  bool directory = false;
};

// The tree as the rows told so far leave it, as far as paths go: where each
// directory stands, by watch. The directories the rows moved stand where the
// last row put them; those not found, where they stood; every other one
// where the tree holds it now.
class TreeSnapshot::Replay {
 public:
  Replay(const SnapshotHost& host, const std::unordered_map<int, Place>& stale) : m_host(host), m_stale(stale) {}

  void Put(int wd, Place place) { m_moved[wd] = std::move(place); }

  std::string PathOf(int dirWd, std::string_view name) const {
    std::vector<std::string> names;
    names.emplace_back(name);
    Place place;
    for (int wd = dirWd, depth = 0; wd >= 0 && depth < kMaxDepth && Find(wd, place); wd = place.parentWd, ++depth) {
      if (place.parentWd >= 0) names.push_back(std::move(place.name));
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty()) path.push_back('/');
      path.append(*it);
    }
    return path;
  }

  // Whether `wd` is `ancestor` or stands below it.
  bool Within(int wd, int ancestor) const {
    Place place;
    for (int depth = 0; wd >= 0 && depth < kMaxDepth; ++depth) {
      if (wd == ancestor) return true;
      if (!Find(wd, place)) return false;
      wd = place.parentWd;
    }
    return false;
  }

 private:
  // Deeper than any path the kernel takes: a bound should the places ever
  // form a loop.
  static constexpr int kMaxDepth = 4096;

  bool Find(int wd, Place& place) const {
    if (auto it = m_moved.find(wd); it != m_moved.end()) {
      place = it->second;
      return true;
    }
    if (auto it = m_stale.find(wd); it != m_stale.end()) {
      place = it->second;
      return true;
    }
    return m_host.PlaceOf(wd, place.parentWd, place.name);
  }

  const SnapshotHost& m_host;
  const std::unordered_map<int, Place>& m_stale;
  std::unordered_map<int, Place> m_moved;
};

void TreeSnapshot::TellFindings() {
  // The findings were gathered directory by directory, each named where it
  // stands now: told in that order, a file that left a folder before the
  // folder was renamed would be named under the folder's new name, which
  // it never had. So the findings become steps between places (a
  // directory's watch and a name), ordered so that each step finds what it
  // takes away where the steps before left it and a folder to put what it
  // makes; each path is named when its row is told.
  // What live events told meanwhile (or took back) is not told again.
  for (size_t i = 0; i < m_waiting.size(); ++i) {
    if (!m_ledger.StillHeld(i)) m_waiting[i].action = 0;
  }
  const auto nameOf = [](const Found& found) {
    return std::string_view(found.path).substr(found.path.rfind('/') + 1);
  };
  using Key = std::pair<int, std::string>;
  // The directories that stood somewhere before and were not found there.
  std::map<Key, int> stoodAt;
  for (const auto& [wd, place] : m_movedFrom) stoodAt.emplace(Key{place.parentWd, place.name}, wd);
  for (const auto& [wd, place] : m_stalePlaces) stoodAt.emplace(Key{place.parentWd, place.name}, wd);
  std::unordered_map<int, size_t> vanishedDirectory, appearedDirectory;
  for (size_t i = 0; i < m_waiting.size(); ++i) {
    Found& found = m_waiting[i];
    if (found.action == 0 || !IsDirectory(found.facts)) continue;
    if (found.action == kActionRemoved) {
      auto it = stoodAt.find(Key{found.dirWd, std::string(nameOf(found))});
      if (it != stoodAt.end()) {
        found.childWd = it->second;
        vanishedDirectory.emplace(found.childWd, i);
      }
    } else if (found.action == kActionAdded && found.childWd >= 0) {
      appearedDirectory.emplace(found.childWd, i);
    }
  }

  std::vector<Step> removals, renames, additions;
  // A directory found elsewhere is the same directory (its watch says so):
  // renamed, whatever its times say.
  Replay replay(m_host, m_stalePlaces);
  for (const auto& [wd, from] : m_movedFrom) {
    Place to;
    if (!m_host.PlaceOf(wd, to.parentWd, to.name)) continue;  // gone since: its findings tell
    // Neither half found (or both told live already, by a rename the
    // kernel reported during the rescan): nothing to tell.
    bool found = false;
    for (auto* halves : {&vanishedDirectory, &appearedDirectory}) {
      if (auto it = halves->find(wd); it != halves->end()) {
        m_waiting[it->second].action = 0;
        found = true;
      }
    }
    if (!found || (to.parentWd == from.parentWd && to.name == from.name)) continue;
    replay.Put(wd, from);
    renames.push_back({kActionRenamed, from.parentWd, from.name, to.parentWd, std::move(to.name), wd, true});
  }
  // An inode that vanished at one name and appeared at another was renamed.
  std::unordered_map<uint64_t, size_t> vanished;
  for (size_t i = 0; i < m_waiting.size(); ++i) {
    const Found& found = m_waiting[i];
    if (found.action == kActionRemoved && found.facts.inode != 0 && found.childWd < 0) {
      vanished.emplace(found.facts.inode, i);
    }
  }
  for (Found& found : m_waiting) {
    if (found.action != kActionAdded || found.facts.inode == 0 || found.childWd >= 0) continue;
    auto it = vanished.find(found.facts.inode);
    if (it == vanished.end()) continue;
    Found& old = m_waiting[it->second];
    if (old.action == 0 || !SameFile(old, found)) continue;
    vanished.erase(it);
    renames.push_back({kActionRenamed, old.dirWd, std::string(nameOf(old)), found.dirWd, std::string(nameOf(found)),
                       -1, IsDirectory(found.facts)});
    old.action = 0;
    found.action = 0;
  }
  std::vector<const Found*> removed, added, modified;
  for (const Found& found : m_waiting) {
    switch (found.action) {
      case kActionRemoved: removed.push_back(&found); break;
      case kActionAdded: added.push_back(&found); break;
      case kActionModified: modified.push_back(&found); break;
      default: break;
    }
  }
  // Deepest removals and shallowest additions first: most steps are ready
  // in the first pass below.
  const auto depth = [](const Found* found) { return std::count(found->path.begin(), found->path.end(), '/'); };
  std::stable_sort(removed.begin(), removed.end(), [&](auto* a, auto* b) { return depth(a) > depth(b); });
  std::stable_sort(added.begin(), added.end(), [&](auto* a, auto* b) { return a->path < b->path; });
  for (const Found* found : removed) {
    removals.push_back({kActionRemoved, found->dirWd, std::string(nameOf(*found)), -1, {}, found->childWd,
                        IsDirectory(found->facts)});
  }
  for (const Found* found : added) {
    additions.push_back({kActionAdded, -1, {}, found->dirWd, std::string(nameOf(*found)), found->childWd,
                         IsDirectory(found->facts)});
  }

  // What the steps not told yet still need: the places they take an entry
  // away from (a name taken there is not free yet), the directories they
  // take entries out of (not empty yet), the directories they make.
  std::map<Key, int> leaving;
  std::unordered_map<int, int> emptying;
  std::unordered_set<int> unmade;
  std::vector<Step> pending;
  for (auto* steps : {&removals, &renames, &additions}) {
    for (Step& step : *steps) {
      if (step.action != kActionAdded) {
        ++leaving[Key{step.fromWd, step.fromName}];
        ++emptying[step.fromWd];
      } else if (step.wd >= 0) {
        unmade.insert(step.wd);
      }
      pending.push_back(std::move(step));
    }
  }
  const auto ready = [&](const Step& step) {
    if (step.action == kActionRemoved) {
      auto it = emptying.find(step.wd);
      return step.wd < 0 || it == emptying.end() || it->second == 0;
    }
    if (unmade.count(step.toWd) != 0 || leaving.count(Key{step.toWd, step.toName}) != 0) return false;
    // Never into itself.
    return step.action != kActionRenamed || step.wd < 0 || !replay.Within(step.toWd, step.wd);
  };
  const auto left = [&](const Step& step) {
    auto it = leaving.find(Key{step.fromWd, step.fromName});
    if (it != leaving.end() && --it->second == 0) leaving.erase(it);
    --emptying[step.fromWd];
  };
  const auto tell = [&](const Step& step) {
    switch (step.action) {
      case kActionRemoved:
        m_ledger.TellReconstructed(kActionRemoved, replay.PathOf(step.fromWd, step.fromName));
        left(step);
        break;
      case kActionAdded:
        m_ledger.TellReconstructed(kActionAdded, replay.PathOf(step.toWd, step.toName));
        if (step.wd >= 0) unmade.erase(step.wd);
        break;
      case kActionRenamed:
        m_ledger.TellReconstructedRename(replay.PathOf(step.fromWd, step.fromName),
                                         replay.PathOf(step.toWd, step.toName));
        left(step);
        if (step.wd >= 0) replay.Put(step.wd, Place{step.toWd, step.toName});
        break;
      default: break;
    }
  };
  while (!pending.empty()) {
    size_t kept = 0;
    bool told = false;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (ready(pending[i])) {
        tell(pending[i]);
        told = true;
      } else {
        if (kept != i) pending[kept] = std::move(pending[i]);
        ++kept;
      }
    }
    pending.resize(kept);
    if (told || pending.empty()) continue;
    // Every step waits for another: files that swapped names. One of them
    // is told as deleted at its old name and made at its new one.
    auto file = std::find_if(pending.begin(), pending.end(),
                             [](const Step& step) { return step.action == kActionRenamed && !step.directory; });
    if (file != pending.end()) {
      Step removal = *file;
      removal.action = kActionRemoved;
      removal.wd = -1;
      tell(removal);
      file->action = kActionAdded;
      continue;
    }
    // Directories that swapped names: told as found rather than not at all.
    tell(pending.front());
    pending.erase(pending.begin());
  }
  // The content of what stands where the steps leave it.
  for (const Found* found : modified) {
    m_ledger.TellReconstructed(kActionModified, replay.PathOf(found->dirWd, nameOf(*found)));
  }
}

size_t TreeSnapshot::ListUnlisted(size_t budget) {
  // Only names, inodes and types are read here: the entries' facts wait for
  // their looks like those of entries made by events. No watch is added: a
  // subdirectory made since the walk has its own events.
  size_t done = 0;
  while (m_keeping && done < budget && !m_unlisted.empty()) {
    const int wd = m_unlisted.back();
    m_unlisted.pop_back();
    if (const DirState* state = StateOf(wd); EmptyListed(wd) || (state != nullptr && state->complete)) {
      continue;  // a rescan listed it
    }
    const int fd = m_host.OpenForListing(wd);
    if (fd < 0) continue;  // gone or replaced: its events tell
    if (!m_listBuffer) m_listBuffer = std::make_unique_for_overwrite<char[]>(kListBufferBytes);
    BeginListing(wd, false);
    bool whole = false;
    for (;;) {
      const ssize_t n = ::getdents64(fd, m_listBuffer.get(), kListBufferBytes);
      if (n <= 0) {
        whole = n == 0;  // a listing cut short stays incomplete: a rescan then tells only what is new in it
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(m_listBuffer.get() + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (IsSelfOrParent(name)) continue;
        ListedEntry(wd, fd, name, entry->d_type, entry->d_ino);
        ++done;
      }
    }
    if (whole) EndListing(wd, fd);
    ::close(fd);
    ++done;
  }
  if (m_unlisted.empty()) {
    std::vector<int>().swap(m_unlisted);
    m_listBuffer.reset();
  }
  return done;
}

void TreeSnapshot::Look(size_t budget) {
  if (!HasLooks()) return;
  // Events come first; a look is only as new as the events read.
  if (m_ledger.QueuedBytes() != 0) return;
  m_tentative.clear();
  size_t done = ListUnlisted(budget);
  while (done < budget && !m_dirty.empty()) {
    const int wd = *m_dirty.begin();
    DirState* state = StateOf(wd);
    if (state == nullptr) {
      m_dirty.erase(m_dirty.begin());
      continue;
    }
    // A large directory is gone through in turns, each from where the last
    // one stopped. An entry erased meanwhile moves the last one into its
    // place, perhaps behind that point: a turn that did not start at the
    // first entry is followed by a pass from the start.
    const size_t from = state->lookFrom;
    std::vector<std::string> names;
    const size_t stopped = state->listing.VisitFrom(from, [&](std::string_view name, const EntryFacts& facts) {
      if (facts.changedNs != kUnknownNs) return true;
      if (done + names.size() >= budget) return false;
      names.emplace_back(name);
      return true;
    });
    if (stopped < state->listing.Size()) {
      state->lookFrom = static_cast<uint32_t>(stopped);
    } else {
      state->lookFrom = 0;
      if (from == 0) m_dirty.erase(m_dirty.begin());
    }
    if (names.empty()) continue;
    const int fd = m_host.OpenDirectory(wd);
    for (const std::string& name : names) {
      std::optional<EntryFacts> facts = state->listing.Find(name);
      EntryFacts now;
      if (fd >= 0 && LookAt(fd, name.c_str(), now) && IsDirectory(now) == IsDirectory(*facts)) {
        facts = now;
      } else {
        facts->changedNs = kGoneNs;  // its own events tell what became of it
      }
      state->listing.Put(name, *facts);  // in place
      m_tentative.emplace_back(wd, name);
    }
    if (fd >= 0) ::close(fd);
    done += names.size();
  }
  if (m_ledger.QueuedBytes() != 0) {
    m_tentativeEnd = m_ledger.StreamEndNow();
  } else {
    m_tentative.clear();  // nothing changed meanwhile: the facts are exact
  }
}

}  // namespace dirmon
