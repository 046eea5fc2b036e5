/*
 * Compares code page 936 names, folding case only for single ASCII bytes.
 */
#include "settings/name_compare.h"

#include "text/cp936.h"

namespace dirmon {
namespace {

unsigned char FoldAscii(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  while (i < a.size()) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    // A lead byte in the last position has no trail byte, so it is compared as one byte; folding
    // leaves it unchanged.
    if (IsLeadByte(x) && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      i += 2;
      continue;
    }
    if (FoldAscii(x) != FoldAscii(y)) return false;
    ++i;
  }
  return true;
}

}  // namespace dirmon
