// The receiving end of a watch: each reported change is classified by its
// action code, hidden by the event-kind switches or the filter text, or
// made one whole row (time text, kind, path, the process where known) for a
// record sink.
//
// Texts are UTF-8 bytes, paths exactly as on disk. The filter text holds every filter entry
// followed by "⊙" (kFilterSeparator); an entry ending in the path separator
// names a directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.h"
#include "eventlog/row_sink.h"
#include "text/text_search.h"

namespace dirmon {

// The routine a watch is started with. Runs on the watch's dispatcher thread
// (under EventLock) and writes RowOfChange into ListRows(), without the
// process (the plain record list has no column for it); returns without
// waiting for the thread that shows the rows.
void ReportEvent(const Change& change);
// The same with the process behind each change in its row, where the
// change knows it.
void ReportEventWithProcess(const Change& change);

// Classifies one change and, when it is shown, makes its row:
//   1 created, 2 deleted, 3 modified: shown when the kind's switch holds
//     exactly 1 and neither IsDirFiltered(path2) nor IsPathFiltered(path2);
//     the row's path is path2.
//   4 renamed (path1 old, path2 new): shown when ShowRenamed holds exactly 1,
//     the new path's directory is not filtered, and not both paths are
//     path-filtered; the row's path is path1 + "->" + path2.
//   the watch's events-lost signal: always shown, path1 as the path.
//   any other action: nothing.
// Before the switches and the filter text: the temporary files the program
// writes beside its data files in its data directory (SetOwnDataDirectory)
// give no row, and the rename that puts one in place is the change of the
// file it replaces (3 modified, path2). Any other name, and those names in
// any other directory, are reported as usual.
// The switches and one snapshot of FilterText are read when the change is
// classified; the row's time is taken after the tests. The row carries the
// change's process when it has one; it is nullopt when the change is hidden.
std::optional<ListRow> RowOfChange(const Change& change);

// A change of `action` with these paths and no process: its row, when shown,
// appended to `sink`.
void OnDirEvent(int32_t action, std::string_view path1, std::string_view path2, RowSink& sink);

// The same, into the program's record list.
void OnDirEvent(int32_t action, std::string_view path1, std::string_view path2);

// The data directory whose own temporary files OnDirEvent leaves out (no
// trailing "/"); empty: none. Set at start-up, before any watch.
void SetOwnDataDirectory(std::string dir);

// The directory part of a path, up to and including its last separator,
// after trimming spaces (TrimSpaces); the untrimmed path itself when it holds
// no separator.
std::string DirOfPath(std::string_view path, char separator = kPathSeparator);
// The same, as a view into `path`.
std::string_view DirOfPathView(std::string_view path, char separator = kPathSeparator);

// Both tests look for a text where an entry of the filter text begins (at its
// start or after a "⊙"), so a path never matches the tail of another path.
//
// True when DirOfPath(path) followed by "⊙" is found: an entry names exactly
// the directory that directly holds `path` (entries for its parent
// directories do not hide it).
bool IsDirFiltered(std::string_view path, std::string_view filterText);
// True when an entry begins with `path`: the path itself and every leading
// part of an entry ("/data" and "/data/rep" of "/data/report.txt") are
// hidden.
bool IsPathFiltered(std::string_view path, std::string_view filterText);
// Both against the current FilterText.
bool IsDirFiltered(std::string_view path);
bool IsPathFiltered(std::string_view path);

// The current local date and time in whole seconds as a row's time text.
std::string RowTimeText();
// The time text of a given local time: the date as "Y年M月D日" followed,
// without a separator, by "h时m分s秒" when the second is not 0, else "h时m分"
// when the minute is not 0, else "h时" when the hour is not 0, else nothing
// (midnight). Numbers have no leading zeros.
std::string RowTimeText(const std::tm& local);

namespace testing {
// Rows written from now on carry this local time instead of the clock's;
// nullptr returns to the clock.
void FixRowTime(const std::tm* local);
}  // namespace testing

}  // namespace dirmon
