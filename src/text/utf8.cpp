#include "text/utf8.h"

#include <cstdint>

namespace dirmon {
namespace {

constexpr char16_t kByteSurrogateBase = 0xDC00;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed sequence of `length` bytes at `at`.
uint32_t DecodeAt(const unsigned char* s, size_t length) {
  switch (length) {
    case 1: return s[0];
    case 2: return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    case 3: return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    default: return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
  }
}


// Code points that a row must not show as themselves, but as an escape.
bool IsMisleading(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200B || cp == 0x200C ||
         cp == 0x200D || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         cp == 0x2060 || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

void AppendEscape(std::string& out, uint32_t cp) {
  switch (cp) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0x1B: out += "\\e"; return;
    case 0x07: out += "\\a"; return;
    case 0x08: out += "\\b"; return;
    case 0x0C: out += "\\f"; return;
    case 0x0B: out += "\\v"; return;
    default: break;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[cp >> shift & 0xF]);
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t WellFormedLength(std::string_view text, size_t index) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + index;
  const size_t left = text.size() - index;
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  size_t length = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(s[k])) return 0;
  }
  // No overlong forms, no encoded surrogates, nothing past U+10FFFF.
  if (b == 0xE0 && s[1] < 0xA0) return 0;
  if (b == 0xED && s[1] > 0x9F) return 0;
  if (b == 0xF0 && s[1] < 0x90) return 0;
  if (b == 0xF4 && s[1] > 0x8F) return 0;
  return length;
}

bool IsUtf8CharStart(std::string_view text, size_t index) {
  if (index == 0 || index >= text.size()) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (!IsContinuation(s[index])) return true;
  // A continuation byte is inside a character only when a well-formed
  // sequence that covers it begins at most three bytes before it. A byte
  // that is no continuation always begins a character, so the nearest one
  // behind is the only candidate.
  size_t start = index;
  while (start > 0 && index - start < 3 && IsContinuation(s[start])) --start;
  if (IsContinuation(s[start])) return true;
  return start + WellFormedLength(text, start) <= index;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = WellFormedLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::u16string NameToUtf16(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t length = WellFormedLength(name, i);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(kByteSurrogateBase + s[i]));
      ++i;
      continue;
    }
    const uint32_t cp = DecodeAt(s + i, length);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

std::string Utf16ToName(std::u16string_view units) {
  // Every path of every event passes here: write straight into a buffer
  // sized for the worst case (three bytes a unit) and cut it to size.
  std::string out(units.size() * 3, '\0');
  char* o = out.data();
  const size_t n = units.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<char>(0xC0 | u >> 6);
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0xD800 || u > 0xDFFF) {
      *o++ = static_cast<char>(0xE0 | u >> 12);
      *o++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // A pair is one four-byte character: as many bytes as its two units
      // were given.
      const uint32_t cp = 0x10000 + ((u - 0xD800u) << 10 | (units[i + 1] - 0xDC00u));
      *o++ = static_cast<char>(0xF0 | cp >> 18);
      *o++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      ++i;
    } else if (u >= kByteSurrogateBase + 0x80 && u <= kByteSurrogateBase + 0xFF) {
      *o++ = static_cast<char>(u - kByteSurrogateBase);
    } else {  // a lone surrogate that stands for no byte
      *o++ = static_cast<char>(0xEF);
      *o++ = static_cast<char>(0xBF);
      *o++ = static_cast<char>(0xBD);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {
// A byte outside a well-formed sequence, as \xFF: no text can hold it.
void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// The name with each byte outside a well-formed sequence as \xFF and, where
// `showMisleading`, a backslash as \\ and what could mislead as its escape.
std::string Escaped(std::string_view name, bool showMisleading) {
  std::string out;
  out.reserve(name.size() + 16);
  const auto* s = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t length = WellFormedLength(name, i);
    if (length == 0) {
      AppendByteEscape(out, s[i]);
      ++i;
      continue;
    }
    const uint32_t cp = showMisleading ? DecodeAt(s + i, length) : 0;
    if (showMisleading && cp == '\\') {
      out += "\\\\";
    } else if (showMisleading && IsMisleading(cp)) {
      AppendEscape(out, cp);
    } else {
      out.append(name.substr(i, length));
    }
    i += length;
  }
  return out;
}
}  // namespace

std::string DisplayName(std::string_view name) {
  return ShowsAsItself(name) ? std::string(name) : Escaped(name, true);
}

bool ShowsAsItself(std::string_view name) {
  const auto* s = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F || b == '\\') return false;
      ++i;
      continue;
    }
    const size_t length = WellFormedLength(name, i);
    if (length == 0 || IsMisleading(DecodeAt(s + i, length))) return false;
    i += length;
  }
  return true;
}

std::string NameAsText(std::string_view name) {
  return IsWellFormedUtf8(name) ? std::string(name) : Escaped(name, false);
}

}  // namespace dirmon
