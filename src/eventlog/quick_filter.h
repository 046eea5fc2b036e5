// Which rows of the record list are shown: the quick filter.
//
// A filter has a text and a set of kinds. A row is shown when its kind is in
// the set and its path text (for a rename "old->new") holds the text, or,
// when the text has a "*" or "?", when the whole path text matches it as a
// glob: "*" stands for any run of bytes ("/" included), "?" for one
// character. ASCII letters compare without regard to case; every other byte
// compares as itself, so a name is found by the very characters it shows.
// Filters only decide what is shown: the rows themselves are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventlog/row_sink.h"

namespace dirmon {

// One bit per kind, for the set of kinds a filter shows.
constexpr uint32_t KindBit(RowKind kind) { return uint32_t{1} << static_cast<uint32_t>(kind); }
inline constexpr uint32_t kAllKinds = KindBit(RowKind::Created) | KindBit(RowKind::Deleted) |
                                      KindBit(RowKind::Modified) | KindBit(RowKind::Renamed) |
                                      KindBit(RowKind::EventsLost);

// True when `text` occurs in `path`, ASCII letters without regard to case.
// An empty text occurs in every path.
bool PathContains(std::string_view path, std::string_view text);

// True when the whole of `path` matches the glob `pattern` ("*", "?").
bool PathMatchesGlob(std::string_view path, std::string_view pattern);

class QuickFilter {
 public:
  // Shows every row.
  QuickFilter() = default;
  QuickFilter(std::string_view text, uint32_t kinds);

  // True when the filter shows every row whatever it holds.
  bool ShowsAll() const { return m_text.empty() && (m_kinds & kAllKinds) == kAllKinds; }
  bool Shows(const ListRow& row) const;

  const std::string& TextFolded() const { return m_text; }
  uint32_t Kinds() const { return m_kinds; }

 private:
  std::string m_text;  // ASCII letters in lower case
  uint32_t m_kinds = kAllKinds;
  bool m_glob = false;
};

}  // namespace dirmon
