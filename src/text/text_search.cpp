#include "text/text_search.h"

#include <cstring>

#include "text/utf8.h"

namespace dirmon {
namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The full-width space U+3000.
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

// Calls `visit(index)` with the 0-based index of every occurrence of a
// non-empty `part` that begins and ends where characters begin, in
// increasing order, until `visit` returns false.
//
// The filter text is searched for every event, so this must not step through
// the text byte by byte: memmem proposes candidates and only the few bytes
// around a candidate's ends are looked at (a UTF-8 character is at most four
// bytes, and whether a byte begins one shows in the bytes just before it).
template <typename Visit>
void ForEachMatch(std::string_view text, std::string_view part, Visit visit) {
  const size_t n = text.size();
  const size_t m = part.size();
  const unsigned char* bytes = Bytes(text);
  size_t from = 0;
  while (m <= n - from) {
    const void* hit = ::memmem(bytes + from, n - from, part.data(), m);
    if (hit == nullptr) return;
    const size_t at = static_cast<const unsigned char*>(hit) - bytes;
    if (IsUtf8CharStart(text, at) && IsUtf8CharStart(text, at + m)) {
      if (!visit(at)) return;
    }
    from = at + 1;
  }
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
  // Neither space can be part of another character: a space is ASCII, and
  // the full-width space begins with a byte that never continues one and
  // ends a well-formed sequence of its own.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  return text;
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
  size_t cut = 0;
  ForEachMatch(text, separator, [&](size_t at) {
    if (at < cut) return true;  // overlaps the separator just cut at
    pieces.emplace_back(text.substr(cut, at - cut));
    cut = at + separator.size();
    return true;
  });
  if (cut < text.size()) pieces.emplace_back(text.substr(cut));
  return pieces;
}

}  // namespace dirmon
