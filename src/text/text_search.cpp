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

// Whether a character begins at `index`, given that one begins at `known`
// (<= index): by the parity of the run of bytes >= 0x80 in front of it (see
// ForEachMatch). Looks only at that run, so a walk from the back costs what
// it skips.
bool IsCharStart(const unsigned char* bytes, size_t known, size_t index) {
  size_t runStart = index;
  while (runStart > known && IsLeadByte(bytes[runStart - 1])) --runStart;
  return (index - runStart) % 2 == 0;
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
  // From the front, character by character.
  size_t first = 0;
  for (;;) {
    if (first < n && bytes[first] == 0x20) {
      first += 1;
    } else if (first + 1 < n && bytes[first] == 0xA1 && bytes[first + 1] == 0xA1) {
      first += 2;
    } else {
      break;
    }
  }
  // From the back: a space counts only where a character begins, which the
  // bytes in front of it tell (a trail byte 0x20 or a straddling A1 A1 stay).
  size_t end = n;
  for (;;) {
    if (end > first && bytes[end - 1] == 0x20 && IsCharStart(bytes, first, end - 1)) {
      end -= 1;
    } else if (end >= first + 2 && bytes[end - 2] == 0xA1 && bytes[end - 1] == 0xA1 &&
               IsCharStart(bytes, first, end - 2)) {
      end -= 2;
    } else {
      break;
    }
  }
  return text.substr(first, end - first);
}

bool EndsInLoneLeadByte(std::string_view text) {
  return !text.empty() && IsLeadByte(Bytes(text)[text.size() - 1]) &&
         IsCharStart(Bytes(text), 0, text.size() - 1);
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
