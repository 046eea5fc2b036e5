#include "settings/ini_file.h"

#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "settings/file_io.h"
#include "settings/name_compare.h"
#include "text/cp936.h"

namespace dirmon {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

enum class LineKind { kOther, kSection, kKey };

// One line of the file. Offsets index the whole file content.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;   // end of the line's bytes, before CR LF or LF
  std::size_t next = 0;  // start of the next line
  LineKind kind = LineKind::kOther;
  std::string_view name;     // section or key name
  std::size_t valueBegin = 0;  // for a key: first byte after "="
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t pos = content.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (pos < content.size()) {
    Line line;
    line.begin = pos;
    // A line ends at CR LF, LF or a lone CR, or at the end of the file.
    std::size_t stop = content.find_first_of("\r\n", pos);
    line.end = stop == std::string_view::npos ? content.size() : stop;
    line.next = line.end;
    if (stop != std::string_view::npos) {
      line.next = content.compare(stop, 2, "\r\n") == 0 ? stop + 2 : stop + 1;
    }
    std::string_view text = content.substr(line.begin, line.end - line.begin);
    std::string_view trimmed = Trim(text);
    if (!trimmed.empty() && trimmed.front() == '[') {
      std::size_t close = trimmed.find(']');
      if (close != std::string_view::npos) {
        line.kind = LineKind::kSection;
        line.name = Trim(trimmed.substr(1, close - 1));
      }
    } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
      std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        std::string_view key = Trim(text.substr(0, equals));
        if (!key.empty()) {
          line.kind = LineKind::kKey;
          line.name = key;
          line.valueBegin = line.begin + equals + 1;
        }
      }
    }
    lines.push_back(line);
    pos = line.next;
  }
  return lines;
}

// Where a key stands in the file: the line of the key itself (first match
// in any section of that name), and the first section of that name.
struct KeyPlace {
  std::optional<std::size_t> keyLine;
  std::optional<std::size_t> sectionLine;
  std::size_t lastLineOfSection = 0;  // last non-blank line of the first such section
};

KeyPlace FindKey(std::string_view content, const std::vector<Line>& lines,
                 std::string_view section, std::string_view key) {
  KeyPlace place;
  bool inSection = false;
  bool inFirstSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      inSection = SameName(line.name, section);
      inFirstSection = inSection && !place.sectionLine;
      if (inFirstSection) {
        place.sectionLine = i;
        place.lastLineOfSection = i;
      }
      continue;
    }
    if (inFirstSection && !Trim(content.substr(line.begin, line.end - line.begin)).empty()) {
      place.lastLineOfSection = i;
    }
    if (inSection && line.kind == LineKind::kKey && SameName(line.name, key)) {
      place.keyLine = i;
      return place;
    }
  }
  return place;
}

// Cuts a value to `limit` bytes without splitting a double-byte character.
std::string_view CutValue(std::string_view value, std::size_t limit) {
  std::size_t zero = value.find('\0');
  if (zero != std::string_view::npos) value = value.substr(0, zero);
  if (value.size() <= limit) return value;
  std::size_t end = 0;
  while (end < limit) {
    std::size_t step = IsLeadByte(static_cast<unsigned char>(value[end])) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return value.substr(0, end);
}

bool HasLineBreakOrZero(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool NamesSurviveReading(std::string_view section, std::string_view key, std::string_view value) {
  // Blanks around a name are not part of it when the file is read back.
  if (section.empty() || key.empty() || Trim(section) != section || Trim(key) != key) {
    return false;
  }
  if (HasLineBreakOrZero(section) || HasLineBreakOrZero(key) || HasLineBreakOrZero(value)) {
    return false;
  }
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos) return false;
  char first = key.front();
  return first != '[' && first != ';' && first != '#';
}

// The line end of the file's first line (CR LF for a file without one).
std::string_view LineEndOf(std::string_view content) {
  std::size_t stop = content.find_first_of("\r\n");
  if (stop == std::string_view::npos) return "\r\n";
  if (content[stop] == '\n') return "\n";
  return content.compare(stop, 2, "\r\n") == 0 ? "\r\n" : "\r";
}

bool EndsLine(std::string_view content) {
  return !content.empty() && (content.back() == '\n' || content.back() == '\r');
}

// A name as SameName compares it: ASCII letters folded, double-byte
// characters kept exactly.
std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto byte = static_cast<unsigned char>(folded[i]);
    if (IsLeadByte(byte) && i + 1 < folded.size()) {
      ++i;
    } else if (byte >= 'A' && byte <= 'Z') {
      folded[i] = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return folded;
}

std::string_view ValueOf(std::string_view content, const Line& line) {
  return CutValue(Trim(content.substr(line.valueBegin, line.end - line.valueBegin)),
                  kProfileValueBuffer - 1);
}

// What ReadProfileText returns for every key of the file, by folded section
// and key name: the first occurrence counts.
std::map<std::pair<std::string, std::string>, std::string> EveryValue(std::string_view content) {
  std::map<std::pair<std::string, std::string>, std::string> values;
  std::optional<std::string> section;
  for (const Line& line : SplitLines(content)) {
    if (line.kind == LineKind::kSection) {
      section = FoldName(line.name);
    } else if (line.kind == LineKind::kKey && section) {
      values.try_emplace({*section, FoldName(line.name)}, ValueOf(content, line));
    }
  }
  return values;
}


}  // namespace

std::string ReadProfileText(const std::string& file, std::string_view section,
                            std::string_view key, std::string_view defaultText) {
  std::string content;
  std::string fallback(CutValue(defaultText, kProfileValueBuffer - 1));
  if (ReadWholeFile(file, kProfileFileMaxSize, &content) != ReadResult::kOk) return fallback;
  std::vector<Line> lines = SplitLines(content);
  KeyPlace place = FindKey(content, lines, section, key);
  if (!place.keyLine) return fallback;
  const Line& line = lines[*place.keyLine];
  std::string_view value =
      Trim(std::string_view(content).substr(line.valueBegin, line.end - line.valueBegin));
  return std::string(CutValue(value, kProfileValueBuffer - 1));
}

namespace {

// `content` with `key` in `section` set to `value` (names already checked).
std::string SetKey(std::string_view content, std::string_view section, std::string_view key,
                   std::string_view value) {
  std::vector<Line> lines = SplitLines(content);
  KeyPlace place = FindKey(content, lines, section, key);
  std::string_view eol = LineEndOf(content);
  std::string updated;
  if (place.keyLine) {
    // Keep the key as the file spells it, and everything around the line.
    const Line& line = lines[*place.keyLine];
    updated.append(content, 0, line.valueBegin);
    updated.append(value);
    updated.append(content, line.end);
  } else if (place.sectionLine) {
    const Line& last = lines[place.lastLineOfSection];
    updated.append(content, 0, last.next);
    if (last.next == last.end) updated.append(eol);  // the file's last line had no line end
    updated.append(key).append("=").append(value);
    // A lone CR before a line that starts with LF would join it into one
    // CR LF line end and swallow that (empty) line.
    const bool lfFollows = last.next < content.size() && content[last.next] == '\n';
    updated.append(eol == "\r" && lfFollows ? std::string_view("\r\n") : eol);
    updated.append(content, last.next);
  } else {
    updated = content;
    if (!updated.empty() && !EndsLine(updated) && updated != kUtf8Bom) updated.append(eol);
    updated.append("[").append(section).append("]").append(eol);
    updated.append(key).append("=").append(value).append(eol);
  }
  return updated;
}

}  // namespace

bool WriteProfileText(const std::string& file, std::string_view section, std::string_view key,
                      std::string_view value) {
  const ProfileValue one[] = {{key, value}};
  return WriteProfileTexts(file, section, one);
}

bool WriteProfileTexts(const std::string& file, std::string_view section,
                       std::span<const ProfileValue> values) {
  for (const ProfileValue& entry : values) {
    if (!NamesSurviveReading(section, entry.key, entry.value)) return false;
  }
  std::string content;
  ReadResult read = ReadWholeFile(file, kProfileFileMaxSize, &content);
  if (read == ReadResult::kFailed) return false;

  std::string updated = content;
  for (const ProfileValue& entry : values) updated = SetKey(updated, section, entry.key, entry.value);
  // Success is reported only for a file that reads as intended: every other
  // key as before, these as set. Checked on the new bytes before they
  // replace the file, and on the file itself afterwards.
  if (updated.size() > kProfileFileMaxSize) return false;  // could not be read back
  auto expected = EveryValue(content);
  for (const ProfileValue& entry : values) {
    expected[{FoldName(section), FoldName(entry.key)}] =
        std::string(CutValue(Trim(entry.value), kProfileValueBuffer - 1));
  }
  if (EveryValue(updated) != expected) return false;
  if (!ReplaceFileContent(file, updated)) return false;
  std::string written;
  return ReadWholeFile(file, kProfileFileMaxSize, &written) == ReadResult::kOk && written == updated;
}

}  // namespace dirmon
