// What the main window remembers between runs: the last directory watched,
// the window's place and size, and the record list's column widths.
//
// They live in setting.ini under a section of their own, "dirmon", which
// no other program reads; the INI writer keeps every other section, key and
// line of the file as it was. Values are plain ASCII:
//
//   [dirmon]
//   LastDirectory=/home/%E6%9D%8E/projects
//   Window=120,80,810,371
//   Columns=170,80,400
//
// A directory's name may hold any byte but "/" and zero, so its bytes
// outside printable ASCII, "%" and the blanks are written as %XX: the
// value survives the reader's trimming and the file's code page whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

inline constexpr std::string_view kMemorySection = "dirmon";
inline constexpr std::string_view kKeyLastDirectory = "LastDirectory";
inline constexpr std::string_view kKeyWindow = "Window";
inline constexpr std::string_view kKeyColumns = "Columns";

struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlace&) const = default;
};

struct WindowMemory {
  std::string directory;             // empty: none remembered
  std::optional<WindowPlace> place;  // none remembered, or not usable
  std::vector<int> columnWidths;     // empty: none remembered
};

// What `file` remembers; whatever is missing or unreadable is left empty.
WindowMemory ReadWindowMemory(const std::string& file);

// Writes the last directory alone. True when it landed.
bool SaveLastDirectory(const std::string& file, std::string_view directory);

// Writes the window's place and the column widths in one replacement of
// the file. True when they landed.
bool SaveWindowLayout(const std::string& file, const WindowPlace& place, const std::vector<int>& columnWidths);

// The %XX form of a directory's bytes, and back. Decoding takes any "%"
// not followed by two hex digits as itself.
std::string EncodeDirectory(std::string_view bytes);
std::string DecodeDirectory(std::string_view text);

}  // namespace dirmon
