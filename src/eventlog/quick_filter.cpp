#include "eventlog/quick_filter.h"

#include <array>
#include <cstring>
#include <string>

namespace dirmon {
namespace {

constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return table;
}
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

std::string FoldText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(Fold(c));
  return folded;
}

// The bytes of the character that starts at `text[at]`: a UTF-8 sequence
// by its lead byte, or 1 for a byte that starts none (it shows as \xFF, one
// character of its own).
size_t CharSize(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t size = 1;
  if (lead >= 0xF0 && lead <= 0xF4) size = 4;
  else if (lead >= 0xE0) size = 3;
  else if (lead >= 0xC2 && lead < 0xE0) size = 2;
  if (lead >= 0xF5) size = 1;
  if (at + size > text.size()) return 1;
  for (size_t i = 1; i < size; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return size;
}

// The path folded to lower case, in `shortBuffer` when it fits there.
std::string_view FoldInto(std::string_view path, char* shortBuffer, size_t shortSize, std::string& longBuffer) {
  char* out = shortBuffer;
  if (path.size() > shortSize) {
    longBuffer.resize(path.size());
    out = longBuffer.data();
  }
  for (size_t i = 0; i < path.size(); ++i) out[i] = static_cast<char>(Fold(path[i]));
  return {out, path.size()};
}

constexpr size_t kShortPath = 512;

// `folded` is already in lower case. The path is folded into a buffer and
// searched with string_view::find, whose memchr and memcmp are far quicker
// than a byte-by-byte walk that folds as it goes: a quick filter runs this
// over a million rows.
bool ContainsFolded(std::string_view path, std::string_view folded) {
  if (folded.empty()) return true;
  if (folded.size() > path.size()) return false;
  char shortBuffer[kShortPath];
  std::string longBuffer;
  return FoldInto(path, shortBuffer, kShortPath, longBuffer).find(folded) != std::string_view::npos;
}

// Matches `piece` (no "*", maybe "?") at the start of `text`; the bytes it
// took, or npos.
size_t MatchPiece(std::string_view text, std::string_view piece) {
  size_t t = 0;
  for (char p : piece) {
    if (t >= text.size()) return std::string_view::npos;
    if (p == '?') {
      t += CharSize(text, t);
    } else if (text[t] == p) {
      ++t;
    } else {
      return std::string_view::npos;
    }
  }
  return t;
}

// A glob is pieces between "*"s. The first piece must match at the start and
// the last at the end; each piece between them is taken at its earliest
// place after the one before (the earliest place never loses a match the
// later places would give), found with find when it has no "?". This keeps a
// glob over a million paths linear, without the backtracking of a byte walk.
// `text` and `pattern` are both folded already.
bool GlobFoldedText(std::string_view text, std::string_view pattern) {
  const size_t firstStar = pattern.find('*');
  if (firstStar == std::string_view::npos) {
    return MatchPiece(text, pattern) == text.size();
  }
  const std::string_view head = pattern.substr(0, firstStar);
  const size_t lastStar = pattern.rfind('*');
  const std::string_view tail = pattern.substr(lastStar + 1);
  const size_t headSize = MatchPiece(text, head);
  if (headSize == std::string_view::npos) return false;
  size_t at = headSize;
  std::string_view middle = pattern.substr(firstStar + 1, lastStar > firstStar ? lastStar - firstStar - 1 : 0);
  while (!middle.empty()) {
    const size_t star = middle.find('*');
    const std::string_view piece = middle.substr(0, star);
    middle = star == std::string_view::npos ? std::string_view() : middle.substr(star + 1);
    if (piece.empty()) continue;
    if (piece.find('?') == std::string_view::npos) {
      const size_t found = text.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    } else {
      size_t from = at;
      size_t taken = std::string_view::npos;
      for (; from < text.size(); from += CharSize(text, from)) {
        taken = MatchPiece(text.substr(from), piece);
        if (taken != std::string_view::npos) break;
      }
      if (taken == std::string_view::npos) return false;
      at = from + taken;
    }
  }
  // The tail takes the end of the text: the place where it starts is the one
  // that leaves it matching exactly the rest, tried from the latest
  // character boundary that can hold it, back to `at`.
  if (tail.find('?') == std::string_view::npos) {
    return text.size() - at >= tail.size() && text.ends_with(tail);
  }
  for (size_t from = text.size();; --from) {
    if (from < at) return false;
    // Never inside a character: "?" takes whole ones.
    const bool inside = from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80;
    if (!inside && MatchPiece(text.substr(from), tail) == text.size() - from) return true;
    if (from == at) return false;
  }
}

// `pattern` is already in lower case.
bool GlobFolded(std::string_view path, std::string_view pattern) {
  char shortBuffer[kShortPath];
  std::string longBuffer;
  return GlobFoldedText(FoldInto(path, shortBuffer, kShortPath, longBuffer), pattern);
}

}  // namespace

bool PathContains(std::string_view path, std::string_view text) {
  return ContainsFolded(path, FoldText(text));
}

bool PathMatchesGlob(std::string_view path, std::string_view pattern) {
  return GlobFolded(path, FoldText(pattern));
}

QuickFilter::QuickFilter(std::string_view text, uint32_t kinds)
    : m_text(FoldText(text)), m_kinds(kinds & kAllKinds), m_glob(text.find_first_of("*?") != std::string_view::npos) {}

bool QuickFilter::Shows(const ListRow& row) const {
  if ((m_kinds & KindBit(row.Kind())) == 0) return false;
  if (m_text.empty()) return true;
  return m_glob ? GlobFolded(row.Path(), m_text) : ContainsFolded(row.Path(), m_text);
}

}  // namespace dirmon
