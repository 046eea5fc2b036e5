// A record row as one line of JSON, for programs that read dirmon-log's
// output (and the window's saved logs).
//
//   {"time":"2026-12-12T12:47:43+01:00","action":4,"kind":"文件被重命名",
//    "path":"/w/a->/w/b","old":"/w/a","new":"/w/b"}
//
// "time" is the row's local time in ISO 8601 with the offset from UTC;
// "action" the event's code (1 created, 2 deleted, 3 modified, 4 renamed,
// 256 events lost); "kind" the kind text; "path" the row's path text; "old"
// and "new" only for a rename. Names are given exactly, as JSON strings. A
// path that is not well-formed UTF-8 cannot be a JSON string as it is: then
// every path of the row is given as the row shows it (bytes as \xFF and the
// other escapes of text/utf8.h) and "escaped":true says so. A row that
// knows the process behind its change ends with "process":"touch (1234)";
// with the process as fields instead (dirmon-log --who), every row ends with
// "pid", "comm" and "exe" (the names exactly where they are UTF-8, else as
// rows show them), null where the process is not known.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "eventlog/row_sink.h"

namespace dirmon {

// The event code a row of this kind stands for.
int32_t ActionOfKind(RowKind kind);

// Reads a row's time text ("2026年12月12日12时47分43秒", with trailing zero
// units left out) back into a local time. False for any other text.
bool ParseRowTime(std::string_view text, std::tm* local);

// The row as one JSON object, without a line end.
std::string RowJson(const ListRow& row, ProcessForm form = ProcessForm::Shown);

// `text` as a JSON string, quotes included. `text` must be well-formed UTF-8.
std::string JsonString(std::string_view text);

}  // namespace dirmon
