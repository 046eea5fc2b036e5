// Comparison of section, key and field names in code page 936.
#pragma once

#include <string_view>

namespace dirmon {

// True when the two names are equal without regard to ASCII letter case.
// A byte of 0x80 or more starts a double-byte character, which is compared
// exactly: its trail byte may fall in the ASCII letter range (0x41-0x5A,
// 0x61-0x7A) and must not be case-folded, or two different characters
// would compare equal.
bool SameName(std::string_view a, std::string_view b);

}  // namespace dirmon
