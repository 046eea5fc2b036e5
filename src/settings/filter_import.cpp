#include "settings/filter_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/globals.h"
#include "settings/filter_list.h"
#include "settings/filter_store.h"
#include "text/cp936.h"
#include "text/text_search.h"
#include "text/utf8.h"

namespace dirmon {
namespace {

// Bytes asked for by one read.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// The reservation made up front for a file's text; a larger file grows the
// buffer as it is read, so a sparse file claiming terabytes reserves no more.
constexpr int64_t kMaxReserve = int64_t{256} << 20;
// Pieces added between two looks at the clock.
constexpr std::size_t kPiecesPerClockCheck = 64;
// What a UTF-8 text may start with, and is not part of its first line.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The longest UTF-8 sequence.
constexpr std::size_t kMaxUtf8Length = 4;

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The lines of a UTF-8 text: cut at each LF, with a CR right before it
// dropped; no empty last line after a final LF, none for the empty text.
void SplitUtf8Lines(std::string_view text, std::vector<std::string_view>* lines) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines->push_back(text.substr(start));
      return;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines->push_back(line);
    start = end + 1;
  }
}

}  // namespace

FilterImport::FilterImport(std::string path, bool storeOpen, std::size_t splitStretch)
    : m_path(std::move(path)), m_storeOpen(storeOpen), m_splitStretch(std::max<std::size_t>(splitStretch, 1)) {}

FilterImport::~FilterImport() { Stop(); }

FilterImport::Result FilterImport::Step(const Budget& budget, std::vector<FilterEntry>* added) {
  if (m_phase == Phase::Opening) {
    if (!OpenFile()) {
      Finish(Result::Unreadable);
      return m_result;
    }
    m_phase = Phase::Reading;
  }
  bool readNow = false;
  if (m_phase == Phase::Reading) {
    if (!ReadSome(budget)) return m_result;
    readNow = true;
    ::close(std::exchange(m_fd, -1));
    m_phase = Phase::Adding;
    m_splitWindow = m_splitStretch;
    if (m_utf8 && std::string_view(m_text).starts_with(kUtf8Bom)) {
      m_splitPos = kUtf8Bom.size();
      m_addedBytes = kUtf8Bom.size();
    }
    // Nothing else changes FilterText while the import runs (the window's
    // other filter commands wait); Finish checks all the same.
    m_filterBase = FilterText != nullptr ? FilterText->Load() : nullptr;
    if (m_filterBase) {
      // Every piece gains "⊙" and loses its line end, except a last line
      // without one: the text never grows beyond this, nor moves.
      m_filterText.reserve(m_filterBase->size() + m_text.size() + kFilterSeparator.size());
      m_filterText = *m_filterBase;
    }
  }
  // A step that finished the reading adds only in the time it has left;
  // any other step adds at least a little.
  if (m_phase == Phase::Adding && (!readNow || Clock::now() < budget.deadline) && AddSome(budget, added)) {
    Finish(Result::Done);
  }
  return m_result;
}

void FilterImport::Stop() {
  if (m_phase != Phase::Over) Finish(Result::Stopped);
}

bool FilterImport::OpenFile() {
  // O_NONBLOCK: a pipe chosen by mistake must not hold the window until
  // someone writes to it; it is refused below as not a regular file.
  m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    m_error = errno;
    return false;
  }
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    m_error = S_ISDIR(info.st_mode) ? EISDIR : 0;
    ::close(std::exchange(m_fd, -1));
    return false;
  }
  m_fileSize = info.st_size;
  // Room for the last read too (it asks for a whole chunk), so a file of
  // the size seen here never makes the text move once it is in.
  m_text.reserve(static_cast<std::size_t>(std::clamp<int64_t>(m_fileSize, 0, kMaxReserve)) + kReadChunk);
  return true;
}

bool FilterImport::ReadSome(const Budget& budget) {
  const std::size_t chunk = budget.bytes != 0 ? std::min(budget.bytes, kReadChunk) : kReadChunk;
  std::size_t readNow = 0;
  for (;;) {
    const std::size_t before = m_text.size();
    m_text.resize(before + chunk);
    const ssize_t got = ::read(m_fd, m_text.data() + before, chunk);
    const int error = errno;
    m_text.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && error == EINTR) continue;
    if (got < 0) {
      m_error = error;
      Finish(Result::Unreadable);
      return false;
    }
    if (got == 0) {
      CheckUtf8(true);
      return true;
    }
    // The text ends at its first zero byte: what follows is never used, so
    // it is not read either (a UTF-16 file stops after its first byte).
    const void* zero = std::memchr(m_text.data() + before, 0, static_cast<std::size_t>(got));
    if (zero != nullptr) {
      m_text.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - m_text.data()));
      CheckUtf8(true);
      return true;
    }
    CheckUtf8(false);
    readNow += static_cast<std::size_t>(got);
    if (budget.bytes != 0 && readNow >= budget.bytes) return false;
    if (Clock::now() >= budget.deadline) return false;
  }
}

void FilterImport::CheckUtf8(bool whole) {
  const std::string_view text(m_text);
  while (m_utf8 && m_checked < text.size()) {
    if (static_cast<unsigned char>(text[m_checked]) < 0x80) {
      ++m_checked;
      continue;
    }
    if (const std::size_t length = WellFormedLength(text, m_checked); length != 0) {
      m_checked += length;
      continue;
    }
    // A sequence cut by the end of what is read so far may still be whole.
    if (!whole && text.size() - m_checked < kMaxUtf8Length) return;
    m_utf8 = false;
  }
}

bool FilterImport::SplitNext() {
  m_pieces.clear();
  m_next = 0;
  if (m_utf8) return SplitNextUtf8();
  const std::string_view rest = std::string_view(m_text).substr(m_splitPos);
  if (m_splitWindow >= rest.size()) {
    m_pieces = SplitCp936TextViews(rest, kFilterLineEnd);
    m_splitPos = m_text.size();
    return true;
  }
  // The walk over a stretch agrees with the walk over the whole text up to
  // the stretch's end, because the stretch starts after a line end. Only
  // its last piece may run on beyond the end (a line end, or a double-byte
  // character, cut in two among them): that piece is left for the next
  // stretch. The pieces are whole exactly when they and their line ends
  // fill the stretch.
  std::vector<std::string_view> pieces = SplitCp936TextViews(rest.substr(0, m_splitWindow), kFilterLineEnd);
  std::size_t covered = 0;
  for (std::string_view piece : pieces) covered += piece.size() + kFilterLineEnd.size();
  if (covered != m_splitWindow) {
    covered -= pieces.back().size() + kFilterLineEnd.size();
    pieces.pop_back();
  }
  if (pieces.empty()) {
    // One line longer than the stretch: look twice as far next time.
    m_splitWindow *= 2;
    return false;
  }
  m_splitPos += covered;
  m_splitWindow = m_splitStretch;
  m_pieces = std::move(pieces);
  return true;
}

bool FilterImport::SplitNextUtf8() {
  // An LF is never part of a longer UTF-8 sequence: a stretch cut right
  // after one holds whole lines and whole characters.
  const std::string_view rest = std::string_view(m_text).substr(m_splitPos);
  std::string_view stretch = rest;
  if (m_splitWindow < rest.size()) {
    const std::size_t end = rest.rfind('\n', m_splitWindow - 1);
    if (end == std::string_view::npos) {
      // One line longer than the stretch: look twice as far next time.
      m_splitWindow *= 2;
      return false;
    }
    stretch = rest.substr(0, end + 1);
  }
  SplitUtf8Lines(stretch, &m_pieces);
  m_splitPos += stretch.size();
  m_splitWindow = m_splitStretch;
  return true;
}

void FilterImport::Refuse(std::string_view line) {
  if (m_unrepresentable++ != 0) return;
  m_refusal.line = m_lines;
  m_refusal.utf8 = m_utf8;
  const TextSpan culprit = m_utf8 ? FirstCharOutsideCp936(line) : FirstUndefinedCp936Char(line);
  m_refusal.text.assign(line.substr(culprit.offset, culprit.length));
}

bool FilterImport::AddSome(const Budget& budget, std::vector<FilterEntry>* added) {
  std::size_t count = 0;
  for (;;) {
    if (m_next == m_pieces.size()) {
      if (m_splitPos == m_text.size()) return true;
      if (!SplitNext()) return false;
      if (Clock::now() >= budget.deadline) return false;
      continue;
    }
    const std::string_view line = m_pieces[m_next++];
    ++m_lines;
    // Counted as its CR LF would be: for progress only.
    m_addedBytes += line.size() + kFilterLineEnd.size();
    // A line that code page 936 cannot hold names no path exactly: it is
    // left out and counted, never stored as something else.
    std::string converted;
    std::string_view piece = line;
    bool held = true;
    if (m_utf8 && !IsAscii(line)) {
      held = Utf8ToCp936Exact(line, &converted);
      piece = converted;
    } else if (!m_utf8) {
      held = StoresExactly(line);
    }
    if (!held) {
      Refuse(line);
      if (m_next == m_pieces.size() && m_splitPos == m_text.size()) return true;
      continue;
    }
    // A piece whose record could not be added names none (number 0), so a
    // later delete of its row removes nothing.
    const AddedRecord record = m_storeOpen ? AppendFilterRecord(piece) : AddedRecord{};
    if (!record.stored) ++m_unstored;
    m_filterText.append(Cp936ToUtf8(piece)).append(kFilterSeparator);
    ++m_added;
    ++count;
    added->push_back({std::string(piece), record.number});
    if (m_next == m_pieces.size() && m_splitPos == m_text.size()) return true;
    if (budget.entries != 0 && count >= budget.entries) return false;
    if (count % kPiecesPerClockCheck == 0 && Clock::now() >= budget.deadline) return false;
  }
}

void FilterImport::Finish(Result result) {
  m_phase = Phase::Over;
  m_result = result;
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  // The file's bytes go before FilterText's replacement is published.
  std::vector<std::string_view>().swap(m_pieces);
  std::string().swap(m_text);
  if (m_filterBase && FilterText != nullptr && m_filterText.size() > m_filterBase->size()) {
    // Replaced once for the whole import: appending piece by piece would
    // copy the growing text once per piece.
    const std::shared_ptr<const std::string> current = FilterText->Load();
    if (current == m_filterBase) {
      FilterText->Store(std::move(m_filterText));
    } else {
      FilterText->Store(*current + m_filterText.substr(m_filterBase->size()));
    }
  }
  std::string().swap(m_filterText);
  m_filterBase.reset();
}

int FilterImport::Progress() const {
  constexpr int64_t kReadShare = kProgressRange / 10;
  if (m_phase == Phase::Reading) {
    if (m_fileSize <= 0) return 0;
    return static_cast<int>(
        std::min<int64_t>(kReadShare, kReadShare * static_cast<int64_t>(m_text.size()) / m_fileSize));
  }
  if (m_phase == Phase::Adding && !m_text.empty()) {
    const int64_t added = std::min<int64_t>(static_cast<int64_t>(m_addedBytes), static_cast<int64_t>(m_text.size()));
    return static_cast<int>(kReadShare +
                            (kProgressRange - kReadShare) * added / static_cast<int64_t>(m_text.size()));
  }
  return m_phase == Phase::Over ? kProgressRange : 0;
}

}  // namespace dirmon
