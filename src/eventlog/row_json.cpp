#include "eventlog/row_json.h"

#include <charconv>
#include <cstdio>

#include "text/utf8.h"

namespace dirmon {
namespace {

// Reads the number in front of `unit` at the start of `text`.
bool TakeNumber(std::string_view& text, std::string_view unit, int* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (!text.starts_with(unit)) return false;
  text.remove_prefix(unit.size());
  return true;
}

std::string IsoTimeOf(std::string_view timeText) {
  std::tm local{};
  if (!ParseRowTime(timeText, &local)) return {};
  std::tm probe = local;
  probe.tm_isdst = -1;
  const std::time_t when = std::mktime(&probe);
  if (when == static_cast<std::time_t>(-1)) return {};
  std::tm resolved{};
  localtime_r(&when, &resolved);
  char text[40];
  const long offset = resolved.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

// The code point of the misleading character (C1 controls, bidirectional
// and zero-width marks, U+FEFF, the line and paragraph separators) at `i`,
// or 0. Such characters are written as
// \u escapes, so a JSON line shown on a terminal cannot reorder itself.
uint32_t MisleadingAt(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) return b(1);
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x8B && b(2) <= 0x8F) || (b(2) >= 0xA8 && b(2) <= 0xAE))) {
    return 0x2000 + (b(2) - 0x80);
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && (b(2) == 0xA0 || (b(2) >= 0xA6 && b(2) <= 0xA9))) return 0x2040 + (b(2) - 0x80);
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 0xFEFF;
  return 0;
}

// Rows come in bursts that share their second, and mktime reads the time
// zone each time: a saved log of a million rows would spend most of its
// time there. The last text and its result are kept per thread.
std::string IsoTime(std::string_view timeText) {
  thread_local std::string lastText;
  thread_local std::string lastIso;
  if (timeText.empty() || timeText != lastText) {
    lastIso = IsoTimeOf(timeText);
    lastText.assign(timeText);
  }
  return lastIso;
}

}  // namespace

int32_t ActionOfKind(RowKind kind) {
  switch (kind) {
    case RowKind::Created: return 1;
    case RowKind::Deleted: return 2;
    case RowKind::Modified: return 3;
    case RowKind::Renamed: return 4;
    case RowKind::EventsLost: return 0x100;
  }
  return 0;
}

bool ParseRowTime(std::string_view text, std::tm* local) {
  std::tm t{};
  int year = 0, month = 0, day = 0;
  if (!TakeNumber(text, "年", &year) || !TakeNumber(text, "月", &month) || !TakeNumber(text, "日", &day)) {
    return false;
  }
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  // The units that follow are each there only when a later one is, or when
  // they are not 0.
  if (!text.empty() && !TakeNumber(text, "时", &t.tm_hour)) return false;
  if (!text.empty() && !TakeNumber(text, "分", &t.tm_min)) return false;
  if (!text.empty() && !TakeNumber(text, "秒", &t.tm_sec)) return false;
  if (!text.empty() || month < 1 || month > 12 || day < 1 || day > 31 || t.tm_hour > 23 ||
      t.tm_min > 59 || t.tm_sec > 60) {
    return false;
  }
  t.tm_isdst = -1;
  *local = t;
  return true;
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    if (const uint32_t cp = MisleadingAt(text, i); cp != 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[cp >> shift & 0xF]);
      i += cp < 0x100 ? 1 : 2;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string RowJson(const ListRow& row, ProcessForm form) {
  const bool renamed = row.Kind() == RowKind::Renamed && row.OldPath().size() != row.Path().size();
  const bool escaped = !IsWellFormedUtf8(row.Path());
  auto name = [escaped](std::string_view path) { return JsonString(escaped ? DisplayName(path) : std::string(path)); };

  std::string json = "{\"time\":";
  json += JsonString(IsoTime(row.Time()));
  json += ",\"action\":" + std::to_string(ActionOfKind(row.Kind()));
  json += ",\"kind\":" + JsonString(row.KindText());
  json += ",\"path\":" + (escaped ? JsonString(row.DisplayPath()) : JsonString(row.Path()));
  if (renamed) {
    json += ",\"old\":" + name(row.OldPath());
    json += ",\"new\":" + name(row.NewPath());
  }
  if (escaped) json += ",\"escaped\":true";
  if (row.Reconstructed()) json += ",\"reconstructed\":true";
  if (form == ProcessForm::Fields) {
    auto text = [](std::string_view name) {
      return JsonString(IsWellFormedUtf8(name) ? std::string(name) : DisplayName(name));
    };
    if (!row.HasProcess()) {
      json += ",\"pid\":null,\"comm\":null,\"exe\":null";
    } else {
      json += ",\"pid\":" + std::to_string(row.ProcessId()) + ",\"comm\":" + text(row.ProcessName()) +
              ",\"exe\":" + text(row.ProcessPath());
    }
  } else if (const std::string process = row.ProcessText(); !process.empty()) {
    json += ",\"process\":" + JsonString(IsWellFormedUtf8(process) ? process : DisplayName(process));
  }
  json.push_back('}');
  return json;
}

}  // namespace dirmon
