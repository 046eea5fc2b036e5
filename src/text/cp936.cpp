#include "text/cp936.h"

#include <iconv.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "text/utf8.h"

namespace dirmon {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kUnmappable = '?';
constexpr uint16_t kNoMapping = 0xFFFF;

// Both directions of code page 936 as flat tables, built once from the C
// library's CP936 converter, whose table is Microsoft's published one (the
// euro sign at 0x80, no user-defined area). Looking a character up is then a
// single index on the hot path of every notification.
struct Cp936Tables {
  // Unicode BMP code point -> 0x00..0x80 for a single byte, lead << 8 | trail
  // for a double byte, kNoMapping when the code page lacks the character.
  std::array<uint16_t, 0x10000> toCp936{};
  // lead << 8 | trail (or the single byte) -> code point, 0xFFFD when undefined.
  std::array<char16_t, 0x10000> fromCp936{};

  Cp936Tables() {
    toCp936.fill(kNoMapping);
    fromCp936.fill(kReplacement);
    iconv_t decoder = iconv_open("UTF-16LE", "CP936");
    if (decoder == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "dirmon: the C library has no CP936 converter\n");
      std::abort();
    }
    auto decode = [&](const char* in, size_t inLength) -> int32_t {
      iconv(decoder, nullptr, nullptr, nullptr, nullptr);
      char out[8];
      char* inPtr = const_cast<char*>(in);
      char* outPtr = out;
      size_t outLeft = sizeof out;
      if (iconv(decoder, &inPtr, &inLength, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
          inLength != 0 || sizeof out - outLeft != 2) {
        return -1;
      }
      return static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8;
    };
    for (unsigned byte = 0; byte <= 0x80; ++byte) {
      char in = static_cast<char>(byte);
      int32_t unit = decode(&in, 1);
      if (unit >= 0) {
        fromCp936[byte] = static_cast<char16_t>(unit);
        if (toCp936[unit] == kNoMapping) toCp936[unit] = static_cast<uint16_t>(byte);
      }
    }
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        int32_t unit = decode(in, 2);
        if (unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
        uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
        fromCp936[code] = static_cast<char16_t>(unit);
        // Where two byte pairs decode to one character, the first in code
        // order is the one the encoder produces.
        if (toCp936[unit] == kNoMapping) toCp936[unit] = code;
      }
    }
    iconv_close(decoder);
  }
};

const Cp936Tables& Tables() {
  static const auto* tables = new Cp936Tables();  // lives for the whole process
  return *tables;
}

const UNormalizer2* Composer() {
  static const UNormalizer2* composer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? nfc : nullptr;
  }();
  return composer;
}

void AppendCode(std::string& out, uint16_t code) {
  if (code == kNoMapping) {
    out.push_back(kUnmappable);
  } else if (code <= 0xFF) {
    out.push_back(static_cast<char>(code));
  } else {
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
}

}  // namespace

namespace {

// Utf16ToCp936, and whether every character had its own code.
std::string ToCp936(std::u16string_view text, bool* exact) {
  const Cp936Tables& tables = Tables();
  bool allMapped = true;
  std::string out;
  out.reserve(text.size() * 2);
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    char32_t c = text[i++];
    if (U16_IS_SURROGATE(c)) {
      // A pair is one character outside the code page; so is a lone half.
      if (U16_IS_SURROGATE_LEAD(c) && i < n && U16_IS_TRAIL(text[i])) ++i;
      out.push_back(kUnmappable);
      allMapped = false;
      continue;
    }
    if (c < 0x80 && (i == n || text[i] < 0x300)) {  // plain ASCII, nothing to compose
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Compose with the following marks, one pair at a time, while the pair
    // has a precomposed character.
    if (const UNormalizer2* composer = Composer()) {
      while (i < n && text[i] >= 0x300 && !U16_IS_SURROGATE(text[i])) {
        UChar32 composed = unorm2_composePair(composer, static_cast<UChar32>(c), text[i]);
        if (composed < 0 || composed > 0xFFFF) break;
        c = static_cast<char32_t>(composed);
        ++i;
      }
    }
    if (tables.toCp936[c] == kNoMapping) allMapped = false;
    AppendCode(out, tables.toCp936[c]);
  }
  if (exact != nullptr) *exact = allMapped;
  return out;
}

}  // namespace

std::string Utf16ToCp936(std::u16string_view text) { return ToCp936(text, nullptr); }

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int length = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = length > 0 && i + length <= n;
    for (int k = 1; ok && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = cp << 6 | (s[i + k] & 0x3F);
      }
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

std::string Cp936ToUtf8(std::string_view text) {
  const Cp936Tables& tables = Tables();
  std::string out;
  out.reserve(text.size() * 3 / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (b == 0x80 || b == 0xFF) {
      AppendUtf8(out, tables.fromCp936[b]);
      ++i;
    } else if (i + 1 < n) {
      AppendUtf8(out, tables.fromCp936[b << 8 | s[i + 1]]);
      i += 2;
    } else {
      AppendUtf8(out, kReplacement);
      ++i;
    }
  }
  return out;
}

std::string Utf8ToCp936(std::string_view text) { return Utf16ToCp936(Utf8ToUtf16(text)); }

bool Utf8ToCp936Exact(std::string_view text, std::string* out) {
  bool exact = false;
  std::string converted = ToCp936(Utf8ToUtf16(text), &exact);
  if (exact && out != nullptr) *out = std::move(converted);
  return exact;
}

TextSpan FirstCharOutsideCp936(std::string_view text) {
  const UNormalizer2* composer = Composer();
  // The conversion composes a character with the marks after it: a mark
  // is looked at together with the characters it may compose with, from
  // the last one that starts afresh (a composition boundary before it).
  size_t cluster = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = WellFormedLength(text, i);
    if (length == 0) return {i, 1};
    const std::u16string units = Utf8ToUtf16(text.substr(i, length));
    const UChar32 cp = units.size() == 2 ? U16_GET_SUPPLEMENTARY(units[0], units[1]) : units[0];
    if (cp < 0x300 || composer == nullptr || unorm2_hasBoundaryBefore(composer, cp)) cluster = i;
    if (!Utf8ToCp936Exact(text.substr(cluster, i + length - cluster), nullptr)) return {i, length};
    i += length;
  }
  return {};
}

TextSpan FirstUndefinedCp936Char(std::string_view text) {
  const Cp936Tables& tables = Tables();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const bool single = s[i] == 0x80 || s[i] == 0xFF;
    if (!single && i + 1 == n) return {i, 1};
    const uint16_t code = single ? s[i] : static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
    const size_t length = single ? 1 : 2;
    const char16_t unit = tables.fromCp936[code];
    if (unit == kReplacement || tables.toCp936[unit] != code) return {i, length};
    i += length;
  }
  return {};
}

std::vector<std::string_view> SplitCp936TextViews(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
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
    i += IsLeadByte(bytes[i]) && i + 1 < n ? 2 : 1;
  }
  if (cut < n) pieces.emplace_back(text.substr(cut));
  return pieces;
}

}  // namespace dirmon
