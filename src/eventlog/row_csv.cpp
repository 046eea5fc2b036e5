/*
 * Turns record rows into CSV text. RowCsv builds each record field by field through
 * AppendCsvField, which quotes a field only when it holds a comma, double quote, CR or LF. A path
 * that is not well-formed UTF-8 makes every path field of that row its shown form.
 */
#include "eventlog/row_csv.h"

#include "text/utf8.h"

namespace dirmon {

std::string CsvHeader(bool withProcess) {
  return withProcess ? "时间,类型,路径,旧路径,新路径,进程\r\n" : "时间,类型,路径,旧路径,新路径\r\n";
}

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char c : text) {
    // Each double quote is written twice, so a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

std::string RowCsv(const ListRow& row, bool withProcess) {
  // The old and new columns are filled only for a rename whose old path differs in size from its
  // path text.
  const bool renamed = row.Kind() == RowKind::Renamed && row.OldPath().size() != row.Path().size();
  const bool escaped = !IsWellFormedUtf8(row.Path());
  std::string line;
  line.reserve(row.Time().size() + row.Path().size() * 2 + 32);
  AppendCsvField(line, row.Time());
  line.push_back(',');
  AppendCsvField(line, row.KindText());
  line.push_back(',');
  AppendCsvField(line, escaped ? row.DisplayPath() : std::string(row.Path()));
  line.push_back(',');
  if (renamed) {
    AppendCsvField(line, escaped ? DisplayName(row.OldPath()) : std::string(row.OldPath()));
    line.push_back(',');
    AppendCsvField(line, escaped ? DisplayName(row.NewPath()) : std::string(row.NewPath()));
  } else {
    // Both fields stay empty: this comma and the one before keep the column count.
    line.push_back(',');
  }
  if (withProcess) {
    line.push_back(',');
    // The process text is made to be shown (its command name escaped as a
    // name is), so it is written as the row shows it.
    AppendCsvField(line, row.ProcessText());
  }
  line.append("\r\n");
  return line;
}

}  // namespace dirmon
