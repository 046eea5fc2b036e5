// Record rows as CSV, for saving the record list where spreadsheet programs
// read it.
//
// The file is UTF-8 and starts with a byte-order mark (without it the common
// spreadsheet programs take the bytes for the local code page and garble the
// Chinese texts). Each record ends with CR LF; a field that holds a comma, a
// double quote, CR or LF is quoted, with its double quotes doubled (RFC 4180),
// so a file name holding a line break stays one field. The columns are the
// time as the row shows it, the kind text, the path text (for a rename
// "old->new"), and for a rename the old and the new path apart; while the
// list shows the process behind each change, a sixth column gives it as the
// row shows it ("touch (1234)", its command name escaped as a name is).
//
// Names are given exactly. A path that is not well-formed UTF-8 cannot stand
// in a UTF-8 file as it is: then every path of the row is given as the row
// shows it (bytes as \xFF and the other escapes of text/utf8.h). Every path
// starts with "/", so no field is ever taken for a spreadsheet formula.
#pragma once

#include <string>
#include <string_view>

#include "eventlog/row_sink.h"

namespace dirmon {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The first record of the file: the column names, "进程" last when
// `withProcess`.
std::string CsvHeader(bool withProcess = false);

// The row as one CSV record, CR LF included; `withProcess`: with the
// process column (empty where the row does not know it).
std::string RowCsv(const ListRow& row, bool withProcess = false);

// Appends `text` to `out` as one CSV field, quoted when it has to be.
void AppendCsvField(std::string& out, std::string_view text);

}  // namespace dirmon
