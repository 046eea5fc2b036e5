// File names as the system holds them: UTF-8 bytes, exactly as they are on
// disk, even where they are not well-formed UTF-8.
//
// - A character is a well-formed UTF-8 sequence; any other byte is a
//   character of its own (Utf8CharLength).
// - Names travel through the notification slots as UTF-16. A byte that is
//   not part of a well-formed sequence becomes the lone surrogate
//   U+DC80..U+DCFF that carries it, and turns back into the same byte, so
//   every name survives the trip unchanged (NameToUtf16, Utf16ToName).
// - What a name shows (DisplayName) is the name itself, except what could
//   fake another row or reorder what is shown around it: those become
//   visible escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dirmon {

// The length of the well-formed UTF-8 sequence that starts at `index` of
// `text` (1 to 4), or 0 when the byte there starts none.
size_t WellFormedLength(std::string_view text, size_t index);

// The length of the character at `index`: the well-formed sequence there, or
// the one byte.
inline size_t Utf8CharLength(std::string_view text, size_t index) {
  const size_t length = WellFormedLength(text, index);
  return length == 0 ? 1 : length;
}

// True when a character begins at `index` (the end of the text included):
// the byte there is not inside a well-formed sequence that began before it.
bool IsUtf8CharStart(std::string_view text, size_t index);

// Appends the UTF-8 bytes of one code point (up to U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);

// True when the whole text is well-formed UTF-8.
bool IsWellFormedUtf8(std::string_view text);

// A name's bytes as UTF-16, each byte outside a well-formed sequence as the
// lone surrogate 0xDC00 + byte.
std::u16string NameToUtf16(std::string_view name);

// The bytes back: a surrogate pair as its 4-byte sequence, a lone surrogate
// U+DC80..U+DCFF as its byte, any other lone surrogate as U+FFFD.
std::string Utf16ToName(std::u16string_view units);

// The name as shown in a row, on the clipboard and in dirmon-log's lines:
// itself, except that
//   "\" becomes "\\", so an escape can't be forged;
//   C0 and C1 control characters and DEL become \n, \r, \t, \e, \a, \b, \f,
//   \v or \u0085-style escapes;
//   bidirectional marks and overrides (U+200E, U+200F, U+202A..U+202E,
//   U+2066..U+2069), zero-width characters (U+200B..U+200D, U+2060),
//   U+FEFF and the line and paragraph separators U+2028 and U+2029 (which
//   some readers take for a line end) become \u202E-style escapes;
//   a byte outside a well-formed sequence becomes \xFF.
std::string DisplayName(std::string_view name);

// True when DisplayName would change nothing.
bool ShowsAsItself(std::string_view name);

// The name as text to paste elsewhere: every well-formed character as
// itself (a newline stays a newline, a bidirectional mark stays the mark, a
// backslash stays one), and only a byte outside a well-formed sequence as
// \xFF, since a text cannot hold it. For a name that is all UTF-8 this is
// the name exactly.
std::string NameAsText(std::string_view name);

}  // namespace dirmon
