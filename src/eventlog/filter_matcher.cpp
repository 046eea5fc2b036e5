#include "eventlog/filter_matcher.h"

#include <algorithm>
#include <utility>

#include "eventlog/event_log.h"
#include "settings/filter_store.h"
#include "text/cp936.h"
#include "text/text_search.h"

namespace dirmon {
namespace {

constexpr char kSeparatorLead = static_cast<char>(0xA1);
static_assert(kFilterSeparator.size() == 2 && kFilterSeparator[0] == kSeparatorLead);

// A text holding this byte, or ending in a lead byte that would pair with the
// next byte of the filter text, might match across a separator or over the
// entries' own "⊙" bytes; only the search answers for it.
bool MayCrossEntries(std::string_view text) {
  if (text.find(kSeparatorLead) != std::string_view::npos) return true;
  size_t i = 0;
  while (i + 1 < text.size()) i += IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
  return i + 1 == text.size() && IsLeadByte(static_cast<unsigned char>(text[i]));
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
