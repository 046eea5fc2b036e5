// Our reader and writer of profile (INI) files in code page 936.
//
// A file is lines of bytes ended by CR LF, LF or a lone CR (files from
// other editors mix them; the last line may have no end). A line whose first
// non-blank byte is "[" and that holds a "]" names a section (the bytes
// between them, blanks trimmed). A line in a section holding "=" is a key (the bytes before
// the first "=") with its value (the bytes after it); blanks (spaces and
// tabs) around both are not part of them. Lines starting with ";" or "#",
// blank lines and anything else are kept but never match. Section and key
// names compare without regard to ASCII letter case. A UTF-8 byte-order mark
// before the first line is skipped. When a key appears twice, the first one
// counts, also across sections of the same name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dirmon {

// The buffer a value is read into: values are returned up to one byte less.
inline constexpr std::size_t kProfileValueBuffer = 10240;

// Larger files are not read (as a missing file) and not rewritten.
inline constexpr std::size_t kProfileFileMaxSize = 16 * 1024 * 1024;

// The value of `key` in `section` of the file, as written, cut at its first
// zero byte and to kProfileValueBuffer - 1 bytes (never inside a double-byte
// character). `defaultText` when the file, the section or the key is missing
// or the file cannot be read.
std::string ReadProfileText(const std::string& file, std::string_view section,
                            std::string_view key, std::string_view defaultText = {});

// Sets `key` in `section` to `value`, creating the file, the section and the
// key as needed. Every other byte of the file stays as it was: other
// sections, keys, comments, blank lines and the file's line ends. New lines
// take the line end of the file's first line; a new file gets CR LF. The
// file is replaced as a whole (written beside it and renamed into place), so
// an interrupted write loses nothing. True only when the new content was
// checked to read back as intended (every other key as before, this key as
// set) and the file holds exactly that content afterwards.
//
// False, and the file unchanged, when it cannot be read or written, or when
// the names or the value would not survive a read back: an empty section or
// key name or one with blanks around it, a line break or zero byte in any of
// them, "]" in the section name, "=" in the key or a key starting with "[",
// ";" or "#". Blanks around the value are kept in the file but, as with every
// value, not returned by ReadProfileText.
bool WriteProfileText(const std::string& file, std::string_view section, std::string_view key,
                      std::string_view value);

// Sets several keys of one section as WriteProfileText does, in the order
// given, with one replacement of the file: all of them land or none.
struct ProfileValue {
  std::string_view key;
  std::string_view value;
};
bool WriteProfileTexts(const std::string& file, std::string_view section,
                       std::span<const ProfileValue> values);

}  // namespace dirmon
