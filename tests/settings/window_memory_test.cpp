/*
 * Checks three things: window memory written into setting.ini comes back from a fresh read,
 * damaged entries read back empty, and directory names are percent-encoded into ASCII and decoded
 * back. Each case uses its own TempDir. The first test starts from a code page 936 options section
 * that the saves must leave unchanged.
 */
#include "settings/window_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/ini_file.h"
#include "settings_test_support.h"

namespace {

using settings_test::Gbk;
using settings_test::ReadBytes;
using settings_test::TempDir;
using settings_test::WriteBytes;

// What the window remembers comes back from a new read, and the options
// the other program keeps in the same file stay byte for byte.
TEST(WindowMemory, SurvivesARestartAndKeepsTheOtherSections) {
  TempDir dir;
  const std::string file = dir.File("setting.ini");
  const std::string options = Gbk("[监视判断]\r\n创建=1\r\n修改=0\r\n; 注释\r\n删除=1\r\n重命名=1\r\n");
  WriteBytes(file, options);

  // Non-ASCII text, a literal %20, a tab and a byte 0xFF, which is not valid UTF-8, make the round
  // trip carry arbitrary bytes.
  const std::string directory = "/home/李/my %20 dir/ tab\there\xFF";
  ASSERT_TRUE(dirmon::SaveLastDirectory(file, directory));
  // The negative first value is expected back unchanged.
  ASSERT_TRUE(dirmon::SaveWindowLayout(file, {-20, 40, 900, 500}, {170, 95, 410}));

  const dirmon::WindowMemory memory = dirmon::ReadWindowMemory(file);
  EXPECT_EQ(memory.directory, directory);
  ASSERT_TRUE(memory.place.has_value());
  EXPECT_EQ(*memory.place, (dirmon::WindowPlace{-20, 40, 900, 500}));
  EXPECT_EQ(memory.columnWidths, (std::vector<int>{170, 95, 410}));

  const std::string bytes = ReadBytes(file);
  // The saves append after the existing text, so the options prefix must match byte for byte.
  EXPECT_EQ(bytes.substr(0, options.size()), options);
  // Our own section is plain ASCII.
  for (char c : bytes.substr(options.size())) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  // The old options are still found through the profile reader after the new section is added.
  EXPECT_EQ(dirmon::ReadProfileText(file, Gbk("监视判断"), Gbk("修改")), "0");
}

TEST(WindowMemory, DamagedOrMissingValuesAreLeftEmpty) {
  // Wrong counts, empty or non-numeric parts, a trailing comma, and the values 10 in Window and 2
  // in Columns each drop the whole value. Section and key names match regardless of case. A
  // relative LastDirectory is dropped, and a malformed escape is kept as written while a valid one
  // after it still decodes.
  const struct {
    const char* content;
    bool place;
    size_t columns;
    const char* directory;
  } cases[] = {
      {"", false, 0, ""},
      {"[dirmon]\r\nWindow=1,2,3\r\nColumns=170,,400\r\n", false, 0, ""},
      {"[dirmon]\r\nWindow=1,2,810,x\r\nColumns=170,80,400,\r\n", false, 0, ""},
      {"[dirmon]\r\nWindow=1,2,10,371\r\nColumns=170,2,400\r\n", false, 0, ""},
      {"[DIRMON]\r\nwindow=1,2,810,371\r\ncolumns=170,80,400\r\nlastdirectory=relative/dir\r\n", true, 3, ""},
      {"[dirmon]\r\nLastDirectory=/a%2\r\n", false, 0, "/a%2"},
      {"[dirmon]\r\nLastDirectory=/a%zz%41\r\n", false, 0, "/a%zzA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string file = dir.File("setting.ini");
    // An empty case writes nothing, so the read meets a missing file.
    if (*c.content) WriteBytes(file, c.content);
    const dirmon::WindowMemory memory = dirmon::ReadWindowMemory(file);
    EXPECT_EQ(memory.place.has_value(), c.place);
    EXPECT_EQ(memory.columnWidths.size(), c.columns);
    EXPECT_EQ(memory.directory, c.directory);
  }
}

TEST(WindowMemory, ADirectoryNameTravelsAsPrintableAscii) {
  // Space, percent and both bytes of é become uppercase %XX escapes, while slashes and letters
  // pass through.
  EXPECT_EQ(dirmon::EncodeDirectory("/a b%c/é"), "/a%20b%25c/%C3%A9");
  EXPECT_EQ(dirmon::DecodeDirectory("/a%20b%25c/%C3%A9"), "/a b%c/é");
  std::string every;
  // Every byte value from 1 to 255 must survive an encode followed by a decode.
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  EXPECT_EQ(dirmon::DecodeDirectory(dirmon::EncodeDirectory(every)), every);
}

}  // namespace
