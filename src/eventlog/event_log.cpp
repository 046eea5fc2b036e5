#include "eventlog/event_log.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <time.h>

#include "base/events.h"
#include "base/globals.h"
#include "eventlog/filter_text_index.h"
#include "settings/data_files.h"
#include "settings/filter_store.h"
#include "text/utf8.h"

namespace dirmon {
namespace {

// Date and time units of the time text.
constexpr std::string_view kYearUnit = "年";
constexpr std::string_view kMonthUnit = "月";
constexpr std::string_view kDayUnit = "日";
constexpr std::string_view kHourUnit = "时";
constexpr std::string_view kMinuteUnit = "分";
constexpr std::string_view kSecondUnit = "秒";

void AppendNumber(std::string& text, int value, std::string_view unit) {
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr).append(unit);
}

// The data directory whose own temporary files give no row; replaced at
// start-up while no watch runs, read by the threads that report.
SharedText g_ownDataDirectory;

// True for a temporary file of the program's own data files, directly in
// its data directory. The tree may be watched through another path to that
// directory (a symbolic link): then the directory is the same by device and
// inode. Only names of that exact form are looked at twice.
bool IsOwnTemporary(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || !IsDataFileTemporary(path.substr(slash + 1))) return false;
  const SharedText::Snapshot own = g_ownDataDirectory.Load();
  if (own->empty()) return false;
  const std::string parent(path.substr(0, slash == 0 ? 1 : slash));
  if (parent == *own) return true;
  struct stat seen {}, kept {};
  return ::stat(parent.c_str(), &seen) == 0 && ::stat(own->c_str(), &kept) == 0 && seen.st_dev == kept.st_dev &&
         seen.st_ino == kept.st_ino;
}

// A local time fixed by a test, read by whichever thread writes rows.
std::atomic<bool> g_timeFixed{false};
std::mutex g_fixedTimeMutex;
std::tm g_fixedTime{};  // guarded by g_fixedTimeMutex

// The switch that shows an action's rows, or nullptr for an action that has
// no row of its own kind.
const std::atomic<int32_t>* SwitchOf(int32_t action, RowKind* kind) {
  switch (action) {
    case kActionAdded: *kind = RowKind::Created; return &ShowCreated;
    case kActionRemoved: *kind = RowKind::Deleted; return &ShowDeleted;
    case kActionModified: *kind = RowKind::Modified; return &ShowModified;
    case kActionRenamed: *kind = RowKind::Renamed; return &ShowRenamed;
    default: return nullptr;
  }
}

}  // namespace

std::string RowTimeText(const std::tm& local) {
  std::string text;
  text.reserve(32);
  AppendNumber(text, local.tm_year + 1900, kYearUnit);
  AppendNumber(text, local.tm_mon + 1, kMonthUnit);
  AppendNumber(text, local.tm_mday, kDayUnit);
  if (local.tm_sec != 0) {
    AppendNumber(text, local.tm_hour, kHourUnit);
    AppendNumber(text, local.tm_min, kMinuteUnit);
    AppendNumber(text, local.tm_sec, kSecondUnit);
  } else if (local.tm_min != 0) {
    AppendNumber(text, local.tm_hour, kHourUnit);
    AppendNumber(text, local.tm_min, kMinuteUnit);
  } else if (local.tm_hour != 0) {
    AppendNumber(text, local.tm_hour, kHourUnit);
  }
  return text;
}

namespace {
// The time text for a row written now, valid until the thread's next call.
// Rows arrive in bursts of thousands a second; the local-time conversion is
// made once per second and thread.
const std::string& CurrentTimeText() {
  thread_local time_t cachedSecond = std::numeric_limits<time_t>::min();
  thread_local std::string cachedText;
  if (g_timeFixed.load(std::memory_order_acquire)) {
    std::tm fixed;
    {
      std::lock_guard<std::mutex> lock(g_fixedTimeMutex);
      fixed = g_fixedTime;
    }
    cachedSecond = std::numeric_limits<time_t>::min();
    cachedText = RowTimeText(fixed);
    return cachedText;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cachedSecond) {
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    cachedText = RowTimeText(local);
    cachedSecond = now.tv_sec;
  }
  return cachedText;
}
}  // namespace

std::string RowTimeText() { return CurrentTimeText(); }

namespace testing {
void FixRowTime(const std::tm* local) {
  std::lock_guard<std::mutex> lock(g_fixedTimeMutex);
  if (local != nullptr) g_fixedTime = *local;
  g_timeFixed.store(local != nullptr, std::memory_order_release);
}
}  // namespace testing

std::string DirOfPath(std::string_view path, char separator) {
  return std::string(DirOfPathView(path, separator));
}

std::string_view DirOfPathView(std::string_view path, char separator) {
  const std::string_view trimmed = TrimSpacesView(path);
  const int last = FindLastText(trimmed, std::string_view(&separator, 1));
  if (last < 0) return path;
  return trimmed.substr(0, static_cast<size_t>(last));
}

namespace {
// True when `text` occurs in the filter text where an entry begins: at its
// start or right after a "⊙". An absolute path begins with "/", and "/" also
// stands inside other paths, so an unanchored search would let the entry
// "/home/u/data/" hide "/data/" and "/u/data/" as well, and every entry
// ending in "/" hide the root's files (its directory text is just "/").
bool OccursAtEntryStart(std::string_view filterText, std::string_view text) {
  if (filterText.starts_with(text) && IsUtf8CharStart(filterText, text.size())) return !filterText.empty();
  std::string anchored;
  anchored.reserve(kFilterSeparator.size() + text.size());
  anchored.append(kFilterSeparator).append(text);
  return FindText(filterText, anchored) > 0;
}
}  // namespace

bool IsDirFiltered(std::string_view path, std::string_view filterText) {
  std::string entry = DirOfPath(path);
  entry.append(kFilterSeparator);
  return OccursAtEntryStart(filterText, entry);
}

bool IsPathFiltered(std::string_view path, std::string_view filterText) {
  return OccursAtEntryStart(filterText, path);
}

namespace {
SharedText::Snapshot CurrentFilterText() {
  return FilterText != nullptr ? FilterText->Load() : SharedText::Snapshot();
}
std::string_view View(const SharedText::Snapshot& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// The matcher of the current filter text. Each thread keeps the one it built
// last and builds a new one only when the window has replaced the text.
const FilterTextIndex& CurrentFilter() {
  thread_local FilterTextIndex matcher;
  SharedText::Snapshot snapshot = CurrentFilterText();
  if (snapshot != matcher.Text()) matcher = FilterTextIndex(std::move(snapshot));
  return matcher;
}
}  // namespace

bool IsDirFiltered(std::string_view path) {
  const SharedText::Snapshot filter = CurrentFilterText();
  return IsDirFiltered(path, View(filter));
}

bool IsPathFiltered(std::string_view path) {
  const SharedText::Snapshot filter = CurrentFilterText();
  return IsPathFiltered(path, View(filter));
}

void SetOwnDataDirectory(std::string dir) { g_ownDataDirectory.Store(std::move(dir)); }

std::optional<ListRow> RowOfChange(const Change& change) {
  const std::string_view path1 = change.path1;
  const std::string_view path2 = change.path2;
  if (change.action == kActionEventsLost) {
    // Lost events are never hidden: the user must learn that rows are missing.
    return ListRow(CurrentTimeText(), RowKind::EventsLost, path1, false, change.process);
  }
  const bool reconstructed = change.Reconstructed();
  int32_t plainAction = change.action & ~kActionReconstructed;
  // A save of setting.ini or list.edb writes a temporary file beside it and
  // renames it over the file: the person sees the file change, not the
  // program's bookkeeping.
  if (IsOwnTemporary(path2)) return std::nullopt;
  if (plainAction == kActionRenamed && IsOwnTemporary(path1)) plainAction = kActionModified;
  RowKind kind;
  const std::atomic<int32_t>* shown = SwitchOf(plainAction, &kind);
  if (shown == nullptr || shown->load(std::memory_order_relaxed) != 1) return std::nullopt;

  // One snapshot for all tests of this change: the window may replace the
  // filter text meanwhile, and the change sees either the old or the new one.
  const FilterTextIndex& filter = CurrentFilter();

  // A rename is tested by its new path's directory only; the path test hides
  // it only when both of its paths occur in the filter text.
  if (filter.DirFiltered(path2)) return std::nullopt;
  if (filter.PathFiltered(path2)) {
    if (kind != RowKind::Renamed || filter.PathFiltered(path1)) return std::nullopt;
  }

  if (kind != RowKind::Renamed) return ListRow(CurrentTimeText(), kind, path2, reconstructed, change.process);
  return ListRow(CurrentTimeText(), path1, path2, reconstructed, change.process);
}

void OnDirEvent(int32_t action, std::string_view path1, std::string_view path2, RowSink& sink) {
  if (std::optional<ListRow> row = RowOfChange(Change{action, path1, path2})) sink.Append(std::move(*row));
}

void OnDirEvent(int32_t action, std::string_view path1, std::string_view path2) {
  OnDirEvent(action, path1, path2, ListRows());
}

void ReportEvent(const Change& change) {
  Change plain = change;
  plain.process = nullptr;
  if (std::optional<ListRow> row = RowOfChange(plain)) ListRows().Append(std::move(*row));
}

void ReportEventWithProcess(const Change& change) {
  if (std::optional<ListRow> row = RowOfChange(change)) ListRows().Append(std::move(*row));
}

}  // namespace dirmon
