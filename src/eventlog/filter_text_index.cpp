#include "eventlog/filter_text_index.h"

#include <algorithm>
#include <utility>

#include "eventlog/event_log.h"
#include "settings/filter_store.h"
#include "text/text_search.h"

namespace dirmon {
namespace {

// True when `text` ends in the first bytes of a UTF-8 sequence that is cut
// short: a lead byte followed by fewer continuation bytes than it calls for.
// (It may say so of a few texts that could not be completed; that only
// costs the long way.)
bool EndsInCutSequence(std::string_view text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char b = static_cast<unsigned char>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t wanted = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    return wanted > back;
  }
  return false;
}

}  // namespace

// A text might match the filter text across an entry's end, or end inside
// one of its characters, where the index cannot answer: when it holds "⊙"
// itself, or ends in a cut sequence that the entry's next bytes would
// complete. The separator's first byte never continues a character, so
// nothing in front of it can swallow it.
//
// Where a text holding "⊙" stands at an entry's start, its bytes before that
// "⊙" are the whole entry, and the entry is followed by a separator:
// characters begin in the filter text, from an entry's start on, where they
// begin in the text alone. Only then is the filter text searched.
FilterTextIndex::Way FilterTextIndex::WayFor(std::string_view text) const {
  const int separator = FindText(text, kFilterSeparator);
  if (separator < 0) return EndsInCutSequence(text) ? Way::Search : Way::Index;
  const std::string_view entry = text.substr(0, static_cast<size_t>(separator - 1));
  return std::binary_search(m_closedEntries.begin(), m_closedEntries.end(), entry) ? Way::Search : Way::NoMatch;
}

FilterTextIndex::FilterTextIndex(SharedText::Snapshot text) : m_text(std::move(text)) {
  const std::string_view whole = View();
  m_entries = SplitTextViews(whole, kFilterSeparator);
  for (std::string_view entry : m_entries) {
    // Every entry but an unterminated last one is followed by a separator.
    if (entry.data() + entry.size() != whole.data() + whole.size()) m_closedEntries.push_back(entry);
  }
  std::sort(m_entries.begin(), m_entries.end());
  std::sort(m_closedEntries.begin(), m_closedEntries.end());
}

std::string_view FilterTextIndex::View() const {
  return m_text ? std::string_view(*m_text) : std::string_view();
}

bool FilterTextIndex::DirFiltered(std::string_view path) const {
  // The directory followed by "⊙" stands where an entry begins exactly when
  // a terminated entry is that directory, as the directory holds no "⊙".
  const std::string_view dir = DirOfPathView(path);
  const Way way = WayFor(dir);
  if (way != Way::Index) return way == Way::Search && IsDirFiltered(path, View());
  return std::binary_search(m_closedEntries.begin(), m_closedEntries.end(), dir);
}

bool FilterTextIndex::PathFiltered(std::string_view path) const {
  if (path.empty()) return !View().empty();
  const Way way = WayFor(path);
  if (way != Way::Index) return way == Way::Search && IsPathFiltered(path, View());
  // The path begins an entry exactly when it is a prefix of one; the entries
  // that have it as a prefix are the first ones not below it.
  const auto candidate = std::lower_bound(m_entries.begin(), m_entries.end(), path);
  return candidate != m_entries.end() && candidate->starts_with(path);
}

}  // namespace dirmon
