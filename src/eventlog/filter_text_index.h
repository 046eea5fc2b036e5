// The filter tests of one filter text, answered from an index of its entries.
//
// IsDirFiltered and IsPathFiltered (event_log.h) search the whole filter text
// for every event. With a thousand entries that is tens of kilobytes per
// event, while a burst brings tens of thousands of events a second. A
// FilterTextIndex splits the text once at its "⊙" separators, as the search
// would see them (character by character), and sorts the entries: a
// directory test is then an exact lookup and a path test a prefix lookup,
// each a binary search.
//
// The answers are those of the two routines. The index can only stand in for
// the search when the searched text cannot itself reach across a separator,
// so a path holding "⊙" is searched the long way, unless the index shows
// that what comes before its first "⊙" is no entry.
#pragma once

#include <string_view>
#include <vector>

#include "text/shared_text.h"

namespace dirmon {

class FilterTextIndex {
 public:
  // Matches nothing: the empty filter text.
  FilterTextIndex() = default;
  // Indexes `text`, which it keeps alive; a null text is the empty text.
  explicit FilterTextIndex(SharedText::Snapshot text);

  // The text this matcher answers for.
  const SharedText::Snapshot& Text() const { return m_text; }

  bool DirFiltered(std::string_view path) const;   // IsDirFiltered(path, Text())
  bool PathFiltered(std::string_view path) const;  // IsPathFiltered(path, Text())

 private:
  std::string_view View() const;
  // How a test of `text` is answered: from the index, by searching the
  // whole filter text, or "no" at once (it holds "⊙" and what comes before
  // the first one is no entry followed by a separator).
  enum class Way { Index, Search, NoMatch };
  Way WayFor(std::string_view text) const;

  SharedText::Snapshot m_text;
  std::vector<std::string_view> m_entries;        // every entry, sorted
  std::vector<std::string_view> m_closedEntries;  // entries followed by "⊙", sorted
};

}  // namespace dirmon
