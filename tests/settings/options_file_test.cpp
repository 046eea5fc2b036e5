/*
 * Tests the options file, which holds the four monitor switches ShowCreated, ShowModified,
 * ShowDeleted and ShowRenamed in setting.ini in the data directory, under a code page 936 section
 * and keys. WriteOptionDefaults writes all four switches on, but only when nothing is at the path.
 * ReadMonitorOptions sets each switch from its key. SaveMonitorOptions sets the running switches
 * and writes all four keys. SetUp and TearDown reset every switch to 0 and point the data
 * directory at a temporary directory and back.
 */
#include "settings/options_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/ini_file.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using settings_test::Gbk;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// Holds the four switch values in key order so that whole states can be compared.
struct Switches {
  int created, modified, deleted, renamed;
  bool operator==(const Switches&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Switches& s) {
  // A state prints as four digits in key order; for example, created and renamed on prints 1001.
  return out << s.created << s.modified << s.deleted << s.renamed;
}

Switches Current() {
  return {ShowCreated.load(), ShowModified.load(), ShowDeleted.load(), ShowRenamed.load()};
}

// Tests set the switches away from the expected result before reading, so a read that leaves a
// switch untouched is caught.
void SetAll(int value) {
  for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) option->store(value);
}

class OptionsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAll(0);
    dirmon::SetDataDirectory(m_dir.path());
  }
  void TearDown() override {
    dirmon::SetDataDirectory("");
    SetAll(0);
  }
  std::string Path() const { return m_dir.File("setting.ini"); }

  settings_test::TempDir m_dir;
};

TEST_F(OptionsFileTest, NamesAreTheCodePage936Texts) {
  EXPECT_EQ(kOptionsSection, Gbk("监视判断"));
  EXPECT_EQ(kKeyCreated, Gbk("创建"));
  EXPECT_EQ(kKeyModified, Gbk("修改"));
  EXPECT_EQ(kKeyDeleted, Gbk("删除"));
  EXPECT_EQ(kKeyRenamed, Gbk("重命名"));
  EXPECT_EQ(OptionsFilePath(), m_dir.path() + "/setting.ini");
}

TEST_F(OptionsFileTest, DefaultsTurnEverythingOnInKeyOrder) {
  WriteOptionDefaults();
  // The defaults go in key order (created, modified, deleted, renamed) with CR LF line ends.
  EXPECT_EQ(ReadBytes(Path()), Gbk("[监视判断]\r\n创建=1\r\n修改=1\r\n删除=1\r\n重命名=1\r\n"));
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{1, 1, 1, 1}));
}

TEST_F(OptionsFileTest, DefaultsAreNotAddedToAnExistingFile) {
  const std::string only = Gbk("[监视判断]\r\n创建=1\r\n");
  WriteBytes(Path(), only);
  WriteOptionDefaults();
  EXPECT_EQ(ReadBytes(Path()), only);
  SetAll(1);
  ReadMonitorOptions();
  // Keys missing from an existing file read as 0 even though every switch was 1 beforehand.
  EXPECT_EQ(Current(), (Switches{1, 0, 0, 0}));
}

TEST_F(OptionsFileTest, ADirectoryInThePlaceOfTheFileGivesNoDefaultsAndAllOff) {
  std::filesystem::create_directory(Path());
  WriteOptionDefaults();
  EXPECT_TRUE(std::filesystem::is_empty(Path()));
  SetAll(1);
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{0, 0, 0, 0}));
}

TEST_F(OptionsFileTest, OnlyTheTextOneTurnsASwitchOn) {
  struct Case {
    const char* value;
    int option;
  };
  // Only "1", once surrounding blanks are trimmed, turns a switch on. A ';' inside a value is
  // kept, so "1 ; x" is not 1, and "01", "2", "true" and the full-width form all give 0.
  const Case cases[] = {{"1", 1},  {"0", 0},     {"01", 0},   {"true", 0}, {"", 0},
                        {"2", 0},  {"1 ; x", 0}, {" 1 ", 1}, {"\xA3\xB1", 0} /* full-width 1 */};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WriteBytes(Path(), Gbk("[监视判断]\r\n修改=") + c.value + "\r\n");
    // Each switch starts as the opposite of its expected value, so the read must set it either
    // way.
    SetAll(1 - c.option);
    ReadMonitorOptions();
    EXPECT_EQ(ShowModified.load(), c.option);
    // The created key is absent from this file, so it must read as 0 even though every switch
    // started at 1 whenever the expected value was 0.
    EXPECT_EQ(ShowCreated.load(), 0) << "missing key";
  }
  std::filesystem::remove(Path());
  SetAll(1);
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{0, 0, 0, 0})) << "missing file";
}

TEST_F(OptionsFileTest, SavedSwitchesSurviveARestart) {
  WriteOptionDefaults();
  ReadMonitorOptions();
  SaveMonitorOptions(true, false, true, true);
  EXPECT_EQ(Current(), (Switches{1, 0, 1, 1}));
  const std::string saved = ReadBytes(Path());
  EXPECT_EQ(saved, Gbk("[监视判断]\r\n创建=1\r\n修改=0\r\n删除=1\r\n重命名=1\r\n"));

  // The next start.
  SetAll(0);
  // A file already exists, so WriteOptionDefaults must leave the saved values as they are.
  WriteOptionDefaults();
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{1, 0, 1, 1}));
  EXPECT_EQ(ReadBytes(Path()), saved);

  // Each argument reaches its own switch and key.
  const Switches patterns[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (const Switches& p : patterns) {
    SCOPED_TRACE(::testing::PrintToString(p));
    SaveMonitorOptions(p.created == 1, p.modified == 1, p.deleted == 1, p.renamed == 1);
    EXPECT_EQ(Current(), p);
    // Every switch is set to the opposite of the created value just saved, so at least that switch
    // must be restored by the read.
    SetAll(1 - p.created);
    ReadMonitorOptions();
    EXPECT_EQ(Current(), p);
  }
}

TEST_F(OptionsFileTest, SavingKeepsTheRestOfTheFile) {
  const std::string before = Gbk("; 用户的注释\r\n[其他]\r\n创建=keep\r\n\r\n[监视判断]\r\n修改 = 1\r\n");
  WriteBytes(Path(), before);
  SaveMonitorOptions(false, false, true, false);
  // Only the section's own keys change. The other section's "创建=keep" stays, "修改 = 1" keeps the
  // blank before '=' and loses the value's blank, and the missing keys follow it in key order.
  EXPECT_EQ(ReadBytes(Path()),
            Gbk("; 用户的注释\r\n[其他]\r\n创建=keep\r\n\r\n[监视判断]\r\n修改 =0\r\n创建=0\r\n删除=1\r\n重命名=0\r\n"));
  EXPECT_EQ(dirmon::ReadProfileText(Path(), Gbk("其他"), Gbk("创建")), "keep");
}

// Saves cut short by a kill used to leave their temporary files behind, one
// per interrupted save, for good. A save now lands with all four keys or
// not at all, and the next start removes what the killed saves left.
TEST_F(OptionsFileTest, InterruptedSavesLeaveTheOldFileAndNoTemporaryFiles) {
  WriteOptionDefaults();
  const std::string before = ReadBytes(Path());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The save runs in a forked child that is killed at the step named "replace:synced", so the
    // test process survives the kill; the signal check confirms it died there rather than
    // finishing the save.
    const pid_t child = settings_test::ForkChild([] {
      settings_test::DieAtStep("replace:synced");
      SaveMonitorOptions(false, false, false, false);
      return 0;
    });
    ASSERT_GT(child, 0);
    const int status = settings_test::WaitChild(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(ReadBytes(Path()), before);
  }
  EXPECT_EQ(m_dir.Names().size(), 2u) << "the last killed save's temporary file (each save "
                                         "removes those of the saves killed before)";
  WriteOptionDefaults();  // the next start
  // Once the next start has run, only the settings file is left, and its defaults still read as
  // all on.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"});
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{1, 1, 1, 1}));

  // A single killed save leaves a temporary file, and here an ordinary save, not a start, has to
  // remove it.
  const pid_t child = settings_test::ForkChild([] {
    settings_test::DieAtStep("replace:synced");
    SaveMonitorOptions(false, false, false, false);
    return 0;
  });
  ASSERT_GT(child, 0);
  settings_test::WaitChild(child);
  SaveMonitorOptions(true, false, true, false);
  SetAll(0);
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{1, 0, 1, 0}));
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"}) << "a save removes them too";
}

TEST_F(OptionsFileTest, FailedSaveStillChangesTheRunningProgram) {
  // A directory at the path makes the write fail; the switches change anyway and nothing is put
  // inside the directory.
  std::filesystem::create_directory(Path());
  SaveMonitorOptions(true, true, false, true);
  EXPECT_EQ(Current(), (Switches{1, 1, 0, 1}));
  EXPECT_TRUE(std::filesystem::is_empty(Path()));

  // With a data directory that does not exist, neither defaults nor a save create it, so the later
  // read finds no file and gives all off.
  dirmon::SetDataDirectory(m_dir.File("missing"));
  WriteOptionDefaults();
  SaveMonitorOptions(false, true, true, false);
  EXPECT_EQ(Current(), (Switches{0, 1, 1, 0}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("missing")));
  ReadMonitorOptions();
  EXPECT_EQ(Current(), (Switches{0, 0, 0, 0})) << "nothing was stored";
}

}  // namespace
