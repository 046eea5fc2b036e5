#include "settings/filter_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/globals.h"
#include "text/cp936.h"
#include "settings/filter_store.h"
#include "settings/edb_file.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using dirmon::FilterEntry;
using dirmon::FilterImport;
using settings_test::BuildStore;
using settings_test::FilterRecord;
using settings_test::Gbk;
using settings_test::kDot;
using settings_test::kShield;
using settings_test::ReadBytes;
using settings_test::StoreShape;
using settings_test::WriteBytes;

using Result = FilterImport::Result;

// How an import is cut into steps.
struct Slicing {
  const char* what;
  std::size_t bytes = 0;    // read per step
  std::size_t entries = 0;  // added per step
  std::size_t stretch = FilterImport::kSplitStretch;
};

// What a whole import gave.
struct ImportRun {
  Result result = Result::Running;
  std::vector<FilterEntry> added;
  std::vector<int> progress;  // after each step
  std::size_t steps = 0;
};

// Steps `import` to its end (bounded, so a stepper that stops making
// headway fails instead of hanging).
ImportRun StepToEnd(FilterImport& import, const Slicing& slicing) {
  ImportRun run;
  FilterImport::Budget budget;
  budget.bytes = slicing.bytes;
  budget.entries = slicing.entries;
  while (run.steps < 100000) {
    ++run.steps;
    run.result = import.Step(budget, &run.added);
    run.progress.push_back(import.Progress());
    if (run.result != Result::Running) break;
  }
  return run;
}

std::string FilterTextOf(const std::vector<std::string>& entries) {
  std::string text;
  // The store keeps code page 936; FilterText holds the UTF-8 of the paths.
  for (const std::string& entry : entries) text.append(dirmon::Cp936ToUtf8(entry)).append(kDot);
  return text;
}

std::vector<std::string> Texts(const std::vector<FilterEntry>& entries) {
  std::vector<std::string> texts;
  for (const FilterEntry& entry : entries) texts.push_back(entry.text);
  return texts;
}

// An import into a store that holds "old" as record 1, opened as the
// settings window holds it, with FilterText as the program loaded it.
class FilterImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    WriteBytes(StorePath(), BuildStore(StoreShape{}, {FilterRecord(50, "old")}));
    ASSERT_TRUE(OpenStore(StorePath()));
    FilterText->Store("old" + kDot);
  }
  void TearDown() override {
    CloseAllStores();
    FreeGlobals();
  }

  std::string StorePath() const { return m_dir.File("list.edb"); }
  std::string Write(const std::string& name, const std::string& content) {
    WriteBytes(m_dir.File(name), content);
    return m_dir.File(name);
  }

  // The records of the open store.
  static std::vector<std::string> Records() {
    std::vector<std::string> records;
    GoFirstRecord();
    for (int32_t i = RecordCount(); i > 0; --i) {
      records.push_back(ReadField(kShield));
      SkipRecord();
    }
    return records;
  }

  settings_test::TempDir m_dir;
};

// Every slicing gives what one walk over the whole text gives: steps that
// end inside a read, inside a CR LF pair, inside a double-byte character or
// inside a long line change nothing that can be seen at the end.
TEST_F(FilterImportTest, EverySlicingAddsTheLinesOfTheWholeText) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> pieces;
    std::size_t refused = 0;  // lines whose bytes code page 936 does not define
  };
  const Case cases[] = {
      {"two directories", "C:\\a\\\r\nD:\\b\\\r\n", {"C:\\a\\", "D:\\b\\"}},
      {"no line end at the end", "a\r\nb", {"a", "b"}},
      {"empty file", "", {}},
      {"first byte zero", std::string("\0C:\\a\\\r\n", 8), {}},
      {"zero byte inside a line", std::string("a\r\nb\0c\r\nd\r\n", 11), {"a", "b"}},
      {"UTF-16 file", std::string("\xFF\xFE" "C\0:\0\r\0\n\0", 10), {}, 1},
      {"empty middle line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"line ends only", "\r\n\r\n", {"", ""}},
      // ASCII is UTF-8 too: lines end at LF, a lone CR stays.
      {"lone CR and LF", "a\nb\rc\r\n", {"a", "b\rc"}},
      {"LF inside a code page 936 line", Gbk("数据\n报告\r\n"), {Gbk("数据\n报告")}},
      {"UTF-8, LF", "/数据/\n报告\n", {Gbk("/数据/"), Gbk("报告")}},
      {"UTF-8 with a BOM, CR LF", "\xEF\xBB\xBF/数据/\r\nb\r\nc", {Gbk("/数据/"), "b", "c"}},
      {"UTF-8, a BOM only", "\xEF\xBB\xBF", {}},
      // Its bytes would read as two code page 936 characters: refused, not
      // stored as "馃槑bad".
      {"UTF-8 emoji line", "/ok/\n\xF0\x9F\x98\x8E" "bad\n/数据/\n", {"/ok/", Gbk("/数据/")}, 1},
      {"spaces kept", " a \r\n", {" a "}},
      {"code page 936", Gbk("/数据/\r\n报告\r\n"), {Gbk("/数据/"), Gbk("报告")}},
      // A lead byte takes the CR as its second byte, so no line ends there;
      // the pair is no character, and the line names no path.
      {"CR inside a character", "\xB0\r\nx\r\ny", {"y"}, 1},
      {"lead byte at the end", "ab\r\nc\xB0", {"ab"}, 1},
      {"euro and Chinese", "/w/\x80/\r\n/\xD6\xD0/\r\n", {"/w/\x80/", "/\xD6\xD0/"}},
      {"long and short lines", std::string(40, 'L') + "\r\ns\r\n" + std::string(17, 'M'),
       {std::string(40, 'L'), "s", std::string(17, 'M')}},
  };
  const Slicing slicings[] = {
      {"one step"},
      {"a byte per read", 1, 0},
      {"an entry per step", 0, 1},
      {"stretch 1", 0, 0, 1},
      {"stretch 2", 0, 0, 2},
      {"stretch 3", 0, 0, 3},
      {"stretch 5", 0, 0, 5},
      {"everything tiny", 1, 1, 3},
  };
  for (const Slicing& slicing : slicings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + slicing.what);
      CloseAllStores();
      WriteBytes(StorePath(), BuildStore(StoreShape{}, {FilterRecord(50, "old")}));
      ASSERT_TRUE(OpenStore(StorePath()));
      FilterText->Store("old" + kDot);

      FilterImport import(Write("in.txt", c.content), true, slicing.stretch);
      const ImportRun run = StepToEnd(import, slicing);
      ASSERT_EQ(run.result, Result::Done);
      EXPECT_EQ(Texts(run.added), c.pieces);
      for (std::size_t i = 0; i < run.added.size(); ++i) {
        EXPECT_EQ(run.added[i].number, static_cast<int32_t>(i + 2)) << "piece " << i;
      }
      std::vector<std::string> all = {"old"};
      all.insert(all.end(), c.pieces.begin(), c.pieces.end());
      EXPECT_EQ(Records(), all);
      EXPECT_EQ(*FilterText->Load(), FilterTextOf(all));
      EXPECT_EQ(import.Added(), c.pieces.size());
      EXPECT_EQ(import.Unstored(), 0u);
      EXPECT_EQ(import.Unrepresentable(), c.refused);
      if (slicing.bytes == 1) {
        // Each read of one byte is a step of its own.
        const std::size_t used = std::min(c.content.find('\0'), c.content.size());
        EXPECT_GE(run.steps, used);
      }
      if (slicing.entries == 1) {
        EXPECT_GE(run.steps, c.pieces.size());
      }
      for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_LE(run.progress[i - 1], run.progress[i]);
      EXPECT_EQ(run.progress.back(), FilterImport::kProgressRange);
      // Once ended, a step adds nothing more.
      std::vector<FilterEntry> more;
      EXPECT_EQ(import.Step({}, &more), Result::Done);
      EXPECT_TRUE(more.empty());
    }
  }
}

// The first line left out is named with its number and the character to
// blame, in the encoding the file was read in.
TEST_F(FilterImportTest, FirstRefusedLineIsNamedWithItsCharacter) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t refused;
    FilterImport::Refusal first;
    bool utf8;
  };
  const Case cases[] = {
      {"UTF-8: emoji and a letter outside code page 936", "\xEF\xBB\xBF" "a\r\n报告\r\nx😎y\r\nÀ\r\n", 2,
       {3, true, "😎"}, true},
      {"UTF-8: a combining mark with nothing to compose with", "ok\nx\xCC\x81\n", 1, {2, true, "\xCC\x81"}, true},
      {"code page 936: a byte it does not define", Gbk("数据\r\n") + "a\xFF\r\n", 1, {2, false, "\xFF"}, false},
      {"nothing refused", "a\nb\n", 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilterImport import(Write("in.txt", c.content), true);
    ASSERT_EQ(StepToEnd(import, {"one step"}).result, Result::Done);
    EXPECT_EQ(import.ReadAsUtf8(), c.utf8);
    EXPECT_EQ(import.Unrepresentable(), c.refused);
    EXPECT_EQ(import.FirstRefusal().line, c.first.line);
    EXPECT_EQ(import.FirstRefusal().utf8, c.first.utf8);
    EXPECT_EQ(import.FirstRefusal().text, c.first.text);
  }
}

// FilterText receives each line whole, as the list shows it; the store
// keeps the field's 512 bytes.
TEST_F(FilterImportTest, LineOver512BytesComesBackWholeAndIsStoredCut) {
  // The 512-byte cut falls inside the double-byte character "报".
  const std::string line = std::string(511, 'a') + Gbk("报") + std::string(87, 'b');
  ASSERT_EQ(line.size(), 600u);
  for (const Slicing& slicing : {Slicing{"one step"}, Slicing{"tiny", 7, 1, 64}}) {
    SCOPED_TRACE(slicing.what);
    CloseAllStores();
    WriteBytes(StorePath(), BuildStore(StoreShape{}, {FilterRecord(50, "old")}));
    ASSERT_TRUE(OpenStore(StorePath()));
    FilterText->Store("old" + kDot);

    FilterImport import(Write("long.txt", "short\r\n" + line + "\r\n\r\n"), true, slicing.stretch);
    const ImportRun run = StepToEnd(import, slicing);
    ASSERT_EQ(run.result, Result::Done);
    EXPECT_EQ(Texts(run.added), (std::vector<std::string>{"short", line, ""}));
    EXPECT_EQ(Records(), (std::vector<std::string>{"old", "short", line.substr(0, 512), ""}));
    EXPECT_EQ(*FilterText->Load(), "old" + kDot + "short" + kDot + dirmon::Cp936ToUtf8(line) + kDot + kDot);
  }
}

TEST_F(FilterImportTest, UnreadableFileAddsNothing) {
  struct Case {
    const char* what;
    std::string path;
    int error;
    bool asOrdinaryUser = false;
  };
  std::filesystem::create_directory(m_dir.File("folder"));
  // Nobody ever writes to the pipe: the import must not wait for it.
  ASSERT_EQ(::mkfifo(m_dir.File("pipe").c_str(), 0600), 0);
  // Root reads whatever the permissions say: the locked file is met by an
  // ordinary user, in a child process.
  const std::string locked = Write("locked.txt", "a\r\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  const Case cases[] = {
      {"missing", m_dir.File("missing.txt"), ENOENT},
      {"missing folder", m_dir.File("no/such.txt"), ENOENT},
      {"a directory", m_dir.File("folder"), EISDIR},
      {"a pipe", m_dir.File("pipe"), 0},
      {"no permission", locked, EACCES, true},
  };
  const std::string storeBytes = ReadBytes(StorePath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What the import ended with: its result, steps, error and entries added.
    const auto importIt = [&c] {
      FilterImport import(c.path, true);
      const ImportRun run = StepToEnd(import, Slicing{"one step"});
      return std::to_string(static_cast<int>(run.result)) + " steps " + std::to_string(run.steps) + " error " +
             std::to_string(import.Error()) + " added " + std::to_string(run.added.size()) + "/" +
             std::to_string(import.Added());
    };
    const std::string outcome = c.asOrdinaryUser ? settings_test::RunAsOrdinaryUser(importIt) : importIt();
    EXPECT_EQ(outcome, std::to_string(static_cast<int>(Result::Unreadable)) + " steps 1 error " +
                           std::to_string(c.error) + " added 0/0");
    EXPECT_EQ(Records(), std::vector<std::string>{"old"});
    EXPECT_EQ(ReadBytes(StorePath()), storeBytes);
    EXPECT_EQ(*FilterText->Load(), "old" + kDot);
  }
}

// Entries the store cannot keep still come back, with the number 0 (so
// their rows name no record), and still reach FilterText for this run.
TEST_F(FilterImportTest, EntriesTheStoreCannotKeepAreCounted) {
  const std::string file = Write("in.txt", "C:\\a\\\r\nD:\\b\\\r\n");
  for (bool storeOpen : {false, true}) {
    SCOPED_TRACE(storeOpen ? "no store current" : "the window holds no store");
    CloseAllStores();
    FilterText->Store("old" + kDot);
    const std::string storeBytes = ReadBytes(StorePath());
    FilterImport import(file, storeOpen);
    const ImportRun run = StepToEnd(import, Slicing{"an entry per step", 0, 1});
    ASSERT_EQ(run.result, Result::Done);
    EXPECT_EQ(Texts(run.added), (std::vector<std::string>{"C:\\a\\", "D:\\b\\"}));
    EXPECT_EQ(run.added[0].number, 0);
    EXPECT_EQ(run.added[1].number, 0);
    EXPECT_EQ(import.Added(), 2u);
    EXPECT_EQ(import.Unstored(), 2u);
    EXPECT_EQ(*FilterText->Load(), "old" + kDot + "C:\\a\\" + kDot + "D:\\b\\" + kDot);
    EXPECT_EQ(ReadBytes(StorePath()), storeBytes);
  }
}

// A stop (the window closing) keeps what was added so far, in the store and
// in FilterText alike; the same holds when the import is simply destroyed.
TEST_F(FilterImportTest, StopKeepsStoreAndFilterTextInStep) {
  std::string content;
  for (int n = 0; n < 2000; ++n) content += "/entry/" + std::to_string(n) + "\r\n";
  const std::string file = Write("many.txt", content);
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    CloseAllStores();
    WriteBytes(StorePath(), BuildStore(StoreShape{}, {FilterRecord(50, "old")}));
    ASSERT_TRUE(OpenStore(StorePath()));
    FilterText->Store("old" + kDot);

    std::vector<FilterEntry> added;
    {
      FilterImport import(file, true);
      FilterImport::Budget budget;
      budget.entries = 8;
      EXPECT_EQ(import.Step(budget, &added), Result::Running);
      EXPECT_EQ(import.Step(budget, &added), Result::Running);
      ASSERT_EQ(added.size(), 16u);
      EXPECT_GT(import.Progress(), 0);
      EXPECT_LT(import.Progress(), FilterImport::kProgressRange);
      EXPECT_EQ(*FilterText->Load(), "old" + kDot) << "published when the import ends";
      if (!destroy) {
        import.Stop();
        EXPECT_EQ(import.GetResult(), Result::Stopped);
        EXPECT_EQ(import.Step(budget, &added), Result::Stopped);
        EXPECT_EQ(added.size(), 16u);
      }
    }
    std::vector<std::string> all = {"old"};
    for (int n = 0; n < 16; ++n) all.push_back("/entry/" + std::to_string(n));
    EXPECT_EQ(Texts(added), std::vector<std::string>(all.begin() + 1, all.end()));
    EXPECT_EQ(Records(), all);
    EXPECT_EQ(*FilterText->Load(), FilterTextOf(all));
  }
}

// Another change of FilterText while the import ran (none is made by the
// window, but the import does not rely on that) is kept, with the imported
// entries after it.
TEST_F(FilterImportTest, FilterTextChangedMeanwhileIsKept) {
  FilterImport import(Write("in.txt", "a\r\nb\r\n"), true);
  FilterImport::Budget budget;
  budget.entries = 1;
  std::vector<FilterEntry> added;
  ASSERT_EQ(import.Step(budget, &added), Result::Running);
  FilterText->Store("other" + kDot);
  for (int steps = 0; steps < 100 && import.GetResult() == Result::Running; ++steps) import.Step(budget, &added);
  ASSERT_EQ(import.GetResult(), Result::Done);
  EXPECT_EQ(*FilterText->Load(), "other" + kDot + "a" + kDot + "b" + kDot);
}

}  // namespace
