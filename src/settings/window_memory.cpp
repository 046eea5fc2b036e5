/*
 * Keeps what the main window remembers in the INI file: the last directory, stored in %XX form,
 * and the window's place and the column widths, stored as comma-separated integers.
 * ReadWindowMemory decodes each value and range-checks it, leaving a value empty whenever it
 * fails. SaveLastDirectory writes the directory alone, and SaveWindowLayout writes both lists in
 * one call.
 */
#include "settings/window_memory.h"

#include <charconv>
#include <cstdio>

#include "settings/ini_file.h"

namespace dirmon {
namespace {

// A window smaller than this, or a column narrower, is a damaged value
// rather than a choice; a larger value cannot be a real screen's.
constexpr int kMinWindowSide = 50;
constexpr int kMaxCoordinate = 100000;
constexpr int kMinColumnWidth = 8;

// The integers of a comma-separated list; empty when any item is not one.
std::vector<int> ParseNumbers(std::string_view text) {
  // An empty text gives an empty list. Any item that is empty, signed with "+" or holds a blank
  // makes the whole result empty, since from_chars must consume the item exactly.
  std::vector<int> numbers;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    int value = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (error != std::errc() || end != item.data() + item.size()) return {};
    numbers.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A trailing comma, as in "1,2,", makes the list unusable rather than giving two numbers.
    if (text.empty()) return {};
  }
  return numbers;
}

std::string JoinNumbers(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text.push_back(',');
    text += std::to_string(numbers[i]);
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeDirectory(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Only the bytes 0x21 to 0x7E other than "%" pass through. A blank becomes "%20" and "%"
    // becomes "%25", so decoding "%25" gives back the "%" itself.
    if (b > 0x20 && b < 0x7F && b != '%') {
      text.push_back(c);
    } else {
      text.push_back('%');
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0xF]);
    }
  }
  return text;
}

std::string DecodeDirectory(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist. A "%" at the end, or one followed by non-hex characters, is
    // copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

WindowMemory ReadWindowMemory(const std::string& file) {
  WindowMemory memory;
  memory.directory = DecodeDirectory(ReadProfileText(file, kMemorySection, kKeyLastDirectory));
  // Only an absolute path is kept.
  if (memory.directory.empty() || memory.directory[0] != '/') memory.directory.clear();

  const std::vector<int> place = ParseNumbers(ReadProfileText(file, kMemorySection, kKeyWindow));
  // Width and height must each be between 50 and 100000. x and y must lie strictly between -100000
  // and 100000. Otherwise `place` stays empty.
  if (place.size() == 4 && place[2] >= kMinWindowSide && place[3] >= kMinWindowSide &&
      place[2] <= kMaxCoordinate && place[3] <= kMaxCoordinate && place[0] > -kMaxCoordinate &&
      place[0] < kMaxCoordinate && place[1] > -kMaxCoordinate && place[1] < kMaxCoordinate) {
    memory.place = WindowPlace{place[0], place[1], place[2], place[3]};
  }

  std::vector<int> widths = ParseNumbers(ReadProfileText(file, kMemorySection, kKeyColumns));
  // A single width outside 8..100000 drops the whole list, so the remembered columns are used all
  // together or not at all.
  for (int width : widths) {
    if (width < kMinColumnWidth || width > kMaxCoordinate) {
      widths.clear();
      break;
    }
  }
  memory.columnWidths = std::move(widths);
  return memory;
}

bool SaveLastDirectory(const std::string& file, std::string_view directory) {
  return WriteProfileText(file, kMemorySection, kKeyLastDirectory, EncodeDirectory(directory));
}

bool SaveWindowLayout(const std::string& file, const WindowPlace& place, const std::vector<int>& columnWidths) {
  const std::string window = JoinNumbers({place.x, place.y, place.width, place.height});
  const std::string columns = JoinNumbers(columnWidths);
  const ProfileValue values[] = {{kKeyWindow, window}, {kKeyColumns, columns}};
  // Both keys go through one WriteProfileTexts call.
  return WriteProfileTexts(file, kMemorySection, values);
}

}  // namespace dirmon
