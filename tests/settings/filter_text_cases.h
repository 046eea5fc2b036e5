// Filter entries as the filter store keeps them (code page 936) and the
// filter text they make (UTF-8, each entry followed by its separator): what
// reading the entries back and loading the filter text must both give.
#pragma once

#include <string>
#include <vector>

#include "settings_test_support.h"

namespace settings_test {

struct FilterTextCase {
  const char* what;
  std::vector<std::string> entries;
  std::string text;
};

inline std::vector<FilterTextCase> FilterTextCases() {
  return {
      {"no entries", {}, ""},
      {"two directories", {"C:\\a\\", "D:\\b\\"}, "C:\\a\\" + kDot + "D:\\b\\" + kDot},
      {"empty entry", {"/a/", "", "/b"}, "/a/" + kDot + kDot + "/b" + kDot},
      {"full-width entry", {std::string(512, 'x')}, std::string(512, 'x') + kDot},
      {"the same entry twice", {"x", "x"}, "x" + kDot + "x" + kDot},
      // The filter text holds the UTF-8 of the paths the entries name ("€" is
      // one byte in the store).
      {"code page 936 entries", {"/w/\x80/", "/\xD6\xD0\xCE\xC4/"}, "/w/€/" + kDot + "/中文/" + kDot},
  };
}

}  // namespace settings_test
