#include "text/text_search.h"

#include <cstring>

#include "text/cp936.h"

namespace dirmon {
namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Calls `visit(index)` with the 0-based index of every occurrence of a
// non-empty `part` that begins at a character boundary, in increasing order,
// until `visit` returns false.
//
// The filter text is searched for every event, so this must not step through
// the text byte by byte: memmem proposes candidates and only the bytes just
// before a candidate are looked at. Whether a candidate begins a character
// follows from the run of bytes >= 0x80 in front of it: a byte below 0x80
// always ends a character (it is a single-byte character or a trail byte), so
// the byte after it begins one, and from there the run pairs up lead and
// trail. The backward look never goes behind `known`, a position already
// known to begin a character, so the whole search stays linear in the text.
template <typename Visit>
void ForEachMatch(std::string_view text, std::string_view part, Visit visit) {
  const size_t n = text.size();
  const size_t m = part.size();
  const unsigned char* bytes = Bytes(text);
  size_t known = 0;
  size_t from = 0;
  while (m <= n - from) {
    const void* hit = ::memmem(bytes + from, n - from, part.data(), m);
    if (hit == nullptr) return;
    const size_t at = static_cast<const unsigned char*>(hit) - bytes;
    size_t runStart = at;
    while (runStart > known && IsLeadByte(bytes[runStart - 1])) --runStart;
    if ((at - runStart) % 2 == 0) {
      // A lead byte with nothing after it ends the walk: it is no character.
      if (at == n - 1 && IsLeadByte(bytes[at])) return;
      if (!visit(at)) return;
      known = at;
    } else {
      known = at + 1;  // `at` is a trail byte; a character begins after it
    }
    from = at + 1;
  }
}

// Length of the character at `index`: 2 for a lead byte with a byte after it.
size_t CharLength(const unsigned char* bytes, size_t size, size_t index) {
  return IsLeadByte(bytes[index]) && index + 1 < size ? 2 : 1;
}

}  // namespace

int FindText(std::string_view text, std::string_view part) {
  if (part.empty()) return text.empty() ? -1 : 1;
  int found = -1;
  ForEachMatch(text, part, [&](size_t at) {
    found = static_cast<int>(at) + 1;
    return false;
  });
  return found;
}

int FindLastText(std::string_view text, std::string_view part) {
  if (part.empty()) return text.empty() ? -1 : 1;
  int found = -1;
  ForEachMatch(text, part, [&](size_t at) {
    found = static_cast<int>(at) + 1;
    return true;
  });
  return found;
}

std::string TrimSpaces(std::string_view text) { return std::string(TrimSpacesView(text)); }

std::string_view TrimSpacesView(std::string_view text) {
  const unsigned char* bytes = Bytes(text);
  const size_t n = text.size();
  size_t first = n;  // start of the first character that is not a space
  size_t end = 0;    // end of the last one
  for (size_t i = 0; i < n;) {
    const size_t length = CharLength(bytes, n, i);
    const bool space = length == 1 ? bytes[i] == 0x20 : bytes[i] == 0xA1 && bytes[i + 1] == 0xA1;
    if (!space) {
      if (first == n) first = i;
      end = i + length;
    }
    i += length;
  }
  if (first == n) return {};
  return text.substr(first, end - first);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  const std::vector<std::string_view> views = SplitTextViews(text, separator);
  return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> SplitTextViews(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  const unsigned char* bytes = Bytes(text);
  const size_t n = text.size();
  const size_t m = separator.size();
  size_t cut = 0;
  size_t i = 0;
  while (m <= n - i) {
    if (i == n - 1 && IsLeadByte(bytes[i])) break;  // a lone lead byte ends the walk
    if (std::memcmp(bytes + i, separator.data(), m) == 0) {
      pieces.emplace_back(text.substr(cut, i - cut));
      i += m;
      cut = i;
      continue;
    }
    i += CharLength(bytes, n, i);
  }
  if (cut < n) pieces.emplace_back(text.substr(cut));
  return pieces;
}

}  // namespace dirmon
