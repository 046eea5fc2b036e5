#include "eventlog/filter_matcher.h"

#include <algorithm>
#include <utility>

#include "eventlog/event_log.h"
#include "settings/filter_store.h"
#include "text/text_search.h"

namespace dirmon {
namespace {

// Whether a text might match the filter text across an entry's end, where the
// index cannot answer: when it holds "⊙" itself, or ends in a lead byte that
// would pair with the entry's separator. A text that begins at a character
// boundary is walked in step with the filter text, so any separator inside
// the match would be a "⊙" of the text's own.
bool MayCrossEntries(std::string_view text) {
  return FindText(text, kFilterSeparator) > 0 || EndsInLoneLeadByte(text);
}

}  // namespace

FilterMatcher::FilterMatcher(SharedText::Snapshot text) : m_text(std::move(text)) {
  const std::string_view whole = View();
  m_entries = SplitTextViews(whole, kFilterSeparator);
  for (std::string_view entry : m_entries) {
    // Every entry but an unterminated last one is followed by a separator.
    if (entry.data() + entry.size() != whole.data() + whole.size()) m_closedEntries.push_back(entry);
  }
  std::sort(m_entries.begin(), m_entries.end());
  std::sort(m_closedEntries.begin(), m_closedEntries.end());
}

std::string_view FilterMatcher::View() const {
  return m_text ? std::string_view(*m_text) : std::string_view();
}

bool FilterMatcher::DirFiltered(std::string_view path) const {
  // The directory followed by "⊙" stands where an entry begins exactly when
  // a terminated entry is that directory, as the directory holds no A1 byte.
  const std::string_view dir = DirOfPathView(path);
  if (MayCrossEntries(dir)) return IsDirFiltered(path, View());
  return std::binary_search(m_closedEntries.begin(), m_closedEntries.end(), dir);
}

bool FilterMatcher::PathFiltered(std::string_view path) const {
  if (path.empty()) return !View().empty();
  if (MayCrossEntries(path)) return IsPathFiltered(path, View());
  // The path begins an entry exactly when it is a prefix of one; the entries
  // that have it as a prefix are the first ones not below it.
  const auto candidate = std::lower_bound(m_entries.begin(), m_entries.end(), path);
  return candidate != m_entries.end() && candidate->starts_with(path);
}

}  // namespace dirmon
