#include "eventlog/row_filter.h"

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

// `folded` is already in lower case. The path is folded into a buffer and
// searched with string_view::find, whose memchr and memcmp are far quicker
// than a byte-by-byte walk that folds as it goes: a quick filter runs this
// over a million rows.
bool ContainsFolded(std::string_view path, std::string_view folded) {
  if (folded.empty()) return true;
  if (folded.size() > path.size()) return false;
  constexpr size_t kShortPath = 512;
  char shortBuffer[kShortPath];
  std::string longBuffer;
  char* out = shortBuffer;
  if (path.size() > kShortPath) {
    longBuffer.resize(path.size());
    out = longBuffer.data();
  }
  for (size_t i = 0; i < path.size(); ++i) out[i] = static_cast<char>(Fold(path[i]));
  return std::string_view(out, path.size()).find(folded) != std::string_view::npos;
}

// `pattern` is already in lower case. The usual two-pointer walk: on a
// mismatch, go back to just after the last "*" and let it take one more
// character, which keeps it linear in practice and never recursive.
bool GlobFolded(std::string_view path, std::string_view pattern) {
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += CharSize(path, t);
    } else if (p < pattern.size() && Fold(path[t]) == static_cast<unsigned char>(pattern[p])) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP;
      starT += CharSize(path, starT);
      t = starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool PathContains(std::string_view path, std::string_view text) {
  return ContainsFolded(path, FoldText(text));
}

bool PathMatchesGlob(std::string_view path, std::string_view pattern) {
  return GlobFolded(path, FoldText(pattern));
}

RowFilter::RowFilter(std::string_view text, uint32_t kinds)
    : m_text(FoldText(text)), m_kinds(kinds & kAllKinds), m_glob(text.find_first_of("*?") != std::string_view::npos) {}

bool RowFilter::Shows(const RecordRow& row) const {
  if ((m_kinds & KindBit(row.Kind())) == 0) return false;
  if (m_text.empty()) return true;
  return m_glob ? GlobFolded(row.Path(), m_text) : ContainsFolded(row.Path(), m_text);
}

}  // namespace dirmon
