// Conversions between code page 936, the encoding of the files the user keeps
// (setting.ini, list.edb, the filter list files, which move between this
// program and its Windows counterpart), and the UTF-8 the program holds in
// memory. Only the code that reads and writes those files converts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

// UTF-16 code units to code page 936. A base character followed by combining
// marks is composed pair by pair where a precomposed character exists (only
// pairs: CJK compatibility ideographs are left alone, unlike full NFC). Every
// character that code page 936 cannot represent becomes one "?", invisible and
// bidirectional-control characters included, so a name never shows as
// another name. Lone surrogates become "?"; a surrogate pair is one "?".
std::string Utf16ToCp936(std::u16string_view text);

// UTF-8 bytes (a Linux file name) to UTF-16. Each byte that is not part of a
// well-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Code page 936 bytes to UTF-8. A byte pair that code page 936 does not
// define, and a lead byte at the end, become U+FFFD.
std::string Cp936ToUtf8(std::string_view text);

// UTF-8 to code page 936 (Utf8ToUtf16, then Utf16ToCp936).
std::string Utf8ToCp936(std::string_view text);

// The same, only when code page 936 holds every character of `text` (a
// byte that is not UTF-8 included): then true, with the bytes in `out`. A
// text that would change on the way is refused, never stored as another.
bool Utf8ToCp936Exact(std::string_view text, std::string* out);

// A stretch of a text, in bytes; length 0 for none.
struct TextSpan {
  size_t offset = 0;
  size_t length = 0;
};

// Why Utf8ToCp936Exact refuses `text`: the first character that code page
// 936 cannot hold (a well-formed UTF-8 sequence, or a byte that is not
// UTF-8), with the combining marks that may compose with a character
// looked at together with it, as the conversion does. Length 0 when code
// page 936 holds the whole text.
TextSpan FirstCharOutsideCp936(std::string_view text);

// The first character of the code page 936 text `text` that does not come
// back as the same bytes through UTF-8: a pair or byte that code page 936
// does not define, a second pair for a character that has another, a lead
// byte at the end. Length 0 when every character does.
TextSpan FirstUndefinedCp936Char(std::string_view text);

// True for a byte that starts a double-byte character of code page 936.
constexpr bool IsLeadByte(unsigned char byte) { return byte >= 0x80; }

// The pieces of a code page 936 text (a filter list file) between
// occurrences of `separator`, walking it as code page 936: a byte of 0x80 or
// more and the byte after it are one character, so a separator is never
// found inside one, and a lead byte in the last position ends the walk. Cut
// as text/text_search.h's SplitTextViews cuts: no empty last piece after a
// final separator, none at all for the empty text.
std::vector<std::string_view> SplitCp936TextViews(std::string_view text, std::string_view separator);

}  // namespace dirmon
