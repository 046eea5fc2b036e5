// One import of a filter list text file into the current filter store and
// FilterText, done a step at a time so that the window can paint and answer
// between steps (a file of a hundred megabytes or a million lines takes
// seconds).
//
// The file is read up to its first zero byte before any entry is added, so
// a file that cannot be read adds nothing. A text that is well-formed UTF-8
// (what a Linux editor writes; a byte-order mark is skipped) is split at LF,
// a CR before it dropped, and each line converted to code page 936; any
// other text is code page 936 already, split at CR LF. This goes a stretch
// at a time, and each line, in order, becomes a record of the store (its
// first 512 bytes; AppendFilterRecord) and is handed back whole in code
// page 936 with the record's number, for the caller's list. A line that
// code page 936 cannot hold exactly is left out, never stored as another
// name; the first such line is kept with the character to blame.
// FilterText receives the pieces, each followed by "⊙", in one replacement
// when the import ends or is stopped.
//
// Runs on the window thread, which owns the store and alone replaces
// FilterText; nothing else changes either while an import runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filter_list.h"

namespace dirmon {

// The line end of a filter list text file, and where an import splits.
inline constexpr std::string_view kFilterLineEnd = "\r\n";

class FilterImport {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Result {
    Running,
    Done,        // every piece added
    Unreadable,  // the file could not be read: nothing added
    Stopped,     // Stop() came first: the pieces added so far stay
  };

  // How much one step may do. It ends at the deadline, or once it has read
  // `bytes` or added `entries` (0: no such limit), whichever comes first;
  // each step does at least a little, so steps always make headway.
  struct Budget {
    Clock::time_point deadline = Clock::time_point::max();
    std::size_t bytes = 0;
    std::size_t entries = 0;
  };

  // Progress() runs from 0 to this.
  static constexpr int kProgressRange = 1000;
  // The stretch of text split at a time (more for a longer line).
  static constexpr std::size_t kSplitStretch = std::size_t{1} << 20;

  // `path`: the file's name as the file system has it. `storeOpen`: the
  // filter store is open and current; without it the pieces still come
  // back and reach FilterText, with the number 0. `splitStretch`: bytes of
  // text split at a time.
  FilterImport(std::string path, bool storeOpen, std::size_t splitStretch = kSplitStretch);
  // Stops an import that is still running.
  ~FilterImport();
  FilterImport(const FilterImport&) = delete;
  FilterImport& operator=(const FilterImport&) = delete;

  // Does the next slice of the work within `budget` and appends the pieces
  // it added, in file order, to `added` (text whole, number of its record
  // or 0). Running while there is more to do; once the import has ended,
  // its result, with nothing more added.
  Result Step(const Budget& budget, std::vector<FilterEntry>* added);
  // Adds nothing more; FilterText receives the pieces added so far.
  void Stop();

  Result GetResult() const { return m_result; }
  // 0 to kProgressRange: reading is the first tenth, adding the rest.
  int Progress() const;
  // Pieces added so far, and those of them the store did not keep (not
  // open, or a write failed).
  std::size_t Added() const { return m_added; }
  std::size_t Unstored() const { return m_unstored; }
  // Lines left out because code page 936 cannot hold them.
  std::size_t Unrepresentable() const { return m_unrepresentable; }
  // The first line left out: its number (from 1; 0 while none is), and
  // the character to blame (empty when none could be named). For a file
  // read as UTF-8, `text` is a character (UTF-8) that code page 936 lacks;
  // otherwise the bytes that code page 936 does not define.
  struct Refusal {
    std::size_t line = 0;
    bool utf8 = false;
    std::string text;
  };
  const Refusal& FirstRefusal() const { return m_refusal; }
  // Once the file is read: whether its text was taken as UTF-8.
  bool ReadAsUtf8() const { return m_utf8; }
  // Why the file could not be read, for Unreadable: the errno value, or 0
  // for a name that is there but is no regular file (a pipe, a device).
  int Error() const { return m_error; }

 private:
  enum class Phase { Opening, Reading, Adding, Over };

  bool OpenFile();
  // True once the whole text is in; false for more to read, or (with
  // m_phase Over) a read that failed.
  bool ReadSome(const Budget& budget);
  // Moves m_checked on over the well-formed UTF-8 read so far; `whole`:
  // the text is all in, so a sequence cut at its end is no sequence.
  void CheckUtf8(bool whole);
  // Splits the next stretch of the text into m_pieces; false when it found
  // no whole piece yet (the next call looks twice as far).
  bool SplitNext();
  bool SplitNextUtf8();
  // Counts a line that cannot be stored and keeps the first one's reason.
  void Refuse(std::string_view line);
  // True once every piece is added.
  bool AddSome(const Budget& budget, std::vector<FilterEntry>* added);
  void Finish(Result result);

  const std::string m_path;
  const bool m_storeOpen;
  const std::size_t m_splitStretch;

  Phase m_phase = Phase::Opening;
  Result m_result = Result::Running;
  int m_error = 0;

  int m_fd = -1;
  int64_t m_fileSize = 0;
  std::string m_text;  // the file's bytes before its first zero byte
  // Splitting: m_text from m_splitPos on is not split yet; m_splitPos lies
  // right after a line end (or at 0), so the character walk starts afresh
  // there. m_pieces (views into m_text) are whole pieces, m_next the first
  // not added yet.
  std::size_t m_splitPos = 0;
  std::size_t m_splitWindow = 0;
  std::vector<std::string_view> m_pieces;
  std::size_t m_next = 0;
  std::size_t m_addedBytes = 0;  // of m_text, line ends included
  std::size_t m_added = 0;
  std::size_t m_unstored = 0;
  std::size_t m_unrepresentable = 0;
  std::size_t m_lines = 0;  // lines taken from m_pieces so far
  Refusal m_refusal;
  // The text is UTF-8 as far as m_checked, and m_utf8 stays true while it
  // may be UTF-8 as a whole.
  bool m_utf8 = true;
  std::size_t m_checked = 0;
  // FilterText as the import found it, and that text with every added
  // piece and "⊙" after it: the replacement at the end.
  std::shared_ptr<const std::string> m_filterBase;
  std::string m_filterText;
};

}  // namespace dirmon
