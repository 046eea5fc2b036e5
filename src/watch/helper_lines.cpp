#include "watch/helper_lines.h"

#include <charconv>
#include <vector>

namespace dirmon {
namespace {

// Each backslash is doubled, so no escape written here can be mistaken for another one when
// FieldText reads it back.
void AppendField(std::string& out, std::string_view field) {
  for (char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
}

std::string FieldText(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Reverses AppendField: a backslash takes the next character, with "t" and "n" giving tab and
    // line end and any other character kept as itself, so a doubled backslash gives one; a
    // backslash that ends the field stays.
    if (field[i] == '\\' && i + 1 < field.size()) {
      const char next = field[++i];
      out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// An empty line gives one empty field, and a trailing tab gives an empty last field, so empty
// fields still count toward the seven.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool ParseInt(std::string_view text, int32_t* value) {
  // The whole text must be the number: "12x" or an empty field fails instead of reading as 12 or
  // 0.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

std::string StatusLine(const WatchStatus& status) {
  std::string line = "S\t" + std::to_string(static_cast<int>(status.phase)) + "\t";
  AppendField(line, status.reason);
  line.push_back('\n');
  return line;
}

std::string EventLine(const Change& change) {
  const ChangeProcess* process = change.process;
  std::string line = "E\t" + std::to_string(change.action) + "\t" + std::to_string(process ? process->pid : 0) + "\t";
  if (process != nullptr) {
    AppendField(line, process->comm);
    line.push_back('\t');
    AppendField(line, process->exe);
  } else {
    // Without a process, pid is 0 and comm and exe stay empty; this tab and the one below still
    // give seven fields, e.g. E, 1, 0, "", "", path, "".
    line.push_back('\t');
  }
  line.push_back('\t');
  AppendField(line, change.path1);
  line.push_back('\t');
  AppendField(line, change.path2);
  line.push_back('\n');
  return line;
}

std::optional<HelperLine> ParseHelperLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitTabs(line);
  HelperLine parsed;
  if (fields.size() == 3 && fields[0] == "S") {
    int32_t phase = 0;
    if (!ParseInt(fields[1], &phase)) return std::nullopt;
    parsed.isStatus = true;
    parsed.phase = static_cast<WatchPhase>(phase);
    parsed.reason = FieldText(fields[2]);
    return parsed;
  }
  if (fields.size() != 7 || fields[0] != "E" || !ParseInt(fields[1], &parsed.action) ||
      !ParseInt(fields[2], &parsed.process.pid)) {
    return std::nullopt;
  }
  parsed.process.comm = FieldText(fields[3]);
  parsed.process.exe = FieldText(fields[4]);
  parsed.path1 = FieldText(fields[5]);
  parsed.path2 = FieldText(fields[6]);
  return parsed;
}

}  // namespace dirmon
