#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "settings_test_support.h"

namespace {

using dirmon::ReadProfileText;
using dirmon::WriteProfileText;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return m_dir.File("setting.ini"); }
  settings_test::TempDir m_dir;
};

TEST_F(IniFileTest, ReadsValuesFromFilesAsPeopleWriteThem) {
  struct Case {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string value;
  };
  const std::string sec = settings_test::Gbk("监视判断");
  const std::string key = settings_test::Gbk("创建");
  const Case cases[] = {
      {"CR LF", "[" + sec + "]\r\n" + key + "=1\r\n", sec, key, "1"},
      {"LF", "[" + sec + "]\n" + key + "=1\n", sec, key, "1"},
      {"no final line end", "[s]\r\nk=v", "s", "k", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
      {"blank lines and comments", "\r\n; c\r\n[s]\r\n\r\n# k=no\r\n;k=no\r\nk=v\r\n", "s", "k", "v"},
      {"blanks around =", "[s]\r\n  k \t=  v w \t\r\n", "s", "k", "v w"},
      {"blanks around the section name", " [ s ] \r\nk=v\r\n", "s", "k", "v"},
      {"= in the value", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
      {"empty value", "[s]\r\nk=\r\nk=second\r\n", "s", "k", ""},
      {"first of two keys", "[s]\r\nk=first\r\nk=second\r\n", "s", "k", "first"},
      {"first of two sections", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "1"},
      {"key in the second section", "[s]\r\na=1\r\n[t]\r\nk=no\r\n[S]\r\nk=2\r\n", "s", "k", "2"},
      {"ASCII case", "[Section]\r\nKey=v\r\n", "sECTION", "kEY", "v"},
      {"key of another section", "[t]\r\nk=v\r\n[s]\r\n", "s", "k", "<none>"},
      {"key before any section", "k=v\r\n[s]\r\n", "s", "k", "<none>"},
      {"unclosed section header", "[s\r\nk=v\r\n", "s", "k", "<none>"},
      {"double-byte trail byte is not folded", "[s]\r\n\xC6\x41=v\r\n", "s", "\xC6\x61", "<none>"},
      {"double-byte key", "[s]\r\n\xC6\x41=v\r\n", "s", "\xC6\x41", "v"},
      {"zero byte ends the value", std::string("[s]\r\nk=ab\0cd\r\n", 14), "s", "k", "ab"},
      {"lone CR stays in the value", "[s]\r\nk=a\rb\r\n", "s", "k", "a\rb"},
      {"empty file", "", "s", "k", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(), c.file);
    EXPECT_EQ(ReadProfileText(Path(), c.section, c.key, "<none>"), c.value);
  }
}

TEST_F(IniFileTest, MissingOrUnreadableFilesGiveTheDefault) {
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), "");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d");
  std::filesystem::create_directory(Path());
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d");
  std::filesystem::remove(Path());
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d") << "and does not wait for a writer";
}

TEST_F(IniFileTest, LongValuesAreCutToTheBuffer) {
  const std::size_t limit = dirmon::kProfileValueBuffer - 1;
  WriteBytes(Path(), "[s]\r\nk=" + std::string(limit, 'a') + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), std::string(limit, 'a'));
  WriteBytes(Path(), "[s]\r\nk=" + std::string(limit + 500, 'a') + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), std::string(limit, 'a'));
  // A double-byte character across the limit is left out whole.
  std::string value = "a";
  while (value.size() < limit + 10) value += "\xD6\xD0";
  WriteBytes(Path(), "[s]\r\nk=" + value + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), value.substr(0, limit));
  value = "ab" + value.substr(1);
  WriteBytes(Path(), "[s]\r\nk=" + value + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), value.substr(0, limit - 1));
}

TEST_F(IniFileTest, GarbageIsReadWithoutHarm) {
  std::mt19937 random(936);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 2000, '\0');
    for (char& b : bytes) {
      unsigned r = random() % 16;
      b = r == 0 ? '[' : r == 1 ? ']' : r == 2 ? '=' : r == 3 ? '\n' : r == 4 ? 'k' : static_cast<char>(random());
    }
    WriteBytes(Path(), bytes);
    ReadProfileText(Path(), "k", "k");
    ASSERT_TRUE(WriteProfileText(Path(), "k", "k", "v"));
    ASSERT_EQ(ReadProfileText(Path(), "k", "k"), "v");
  }
}

TEST_F(IniFileTest, WritesKeepEveryOtherByteOfTheFile) {
  struct Case {
    const char* what;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
  };
  const Case cases[] = {
      {"new file", "", "s", "k", "1", "[s]\r\nk=1\r\n"},
      {"new section after the others", "; top\r\n[a]\r\nx=1\r\n", "s", "k", "1",
       "; top\r\n[a]\r\nx=1\r\n[s]\r\nk=1\r\n"},
      {"no final line end", "[a]\r\nx=1", "s", "k", "1", "[a]\r\nx=1\r\n[s]\r\nk=1\r\n"},
      {"LF file stays LF", "[a]\nx=1\n", "s", "k", "1", "[a]\nx=1\n[s]\nk=1\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[s]\r\nk=0\r\n", "s", "k", "1",
       "\xEF\xBB\xBF[s]\r\nk=1\r\n"},
      {"existing key keeps its spelling and spacing", "[S]\r\n  Key\t= old value \r\nz=2\r\n", "s",
       "KEY", "1", "[S]\r\n  Key\t=1\r\nz=2\r\n"},
      {"first of duplicate keys", "[s]\r\nk=a\r\nk=b\r\n", "s", "k", "c", "[s]\r\nk=c\r\nk=b\r\n"},
      {"new key at the end of its section", "[s]\r\na=1\r\n; note\r\n\r\n[t]\r\nb=2\r\n", "s", "k",
       "1", "[s]\r\na=1\r\n; note\r\nk=1\r\n\r\n[t]\r\nb=2\r\n"},
      {"new key in the last section without a line end", "[s]\r\na=1", "s", "k", "1",
       "[s]\r\na=1\r\nk=1\r\n"},
      {"empty section", "[s]\r\n[t]\r\n", "s", "k", "1", "[s]\r\nk=1\r\n[t]\r\n"},
      {"empty value", "[s]\r\nk=1\r\n", "s", "k", "", "[s]\r\nk=\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path());
    if (!c.before.empty()) WriteBytes(Path(), c.before);
    ASSERT_TRUE(WriteProfileText(Path(), c.section, c.key, c.value));
    EXPECT_EQ(ReadBytes(Path()), c.after);
    EXPECT_EQ(ReadProfileText(Path(), c.section, c.key, "<none>"), c.value);
  }
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"}) << "no temporary file is left";
}

TEST_F(IniFileTest, WritesThatCouldNotBeReadBackAreRefused) {
  const std::string before = "[s]\r\nk=1\r\n";
  struct Case {
    const char* what;
    std::string section;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"empty section", "", "k", "v"},
      {"empty key", "s", "", "v"},
      {"blank around the key", "s", " k", "v"},
      {"blank around the section", "s ", "k", "v"},
      {"line end in the value", "s", "k", "v\r\n[x]"},
      {"LF in the value", "s", "k", "a\nb"},
      {"line end in the key", "s", "k\nz", "v"},
      {"zero byte in the value", "s", "k", std::string("a\0b", 3)},
      {"] in the section", "a]b", "k", "v"},
      {"= in the key", "s", "a=b", "v"},
      {"key like a section", "s", "[k", "v"},
      {"key like a comment", "s", ";k", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(), before);
    EXPECT_FALSE(WriteProfileText(Path(), c.section, c.key, c.value));
    EXPECT_EQ(ReadBytes(Path()), before);
  }
}

TEST_F(IniFileTest, FailedWritesLeaveWhatIsThere) {
  std::filesystem::create_directory(Path());
  EXPECT_FALSE(WriteProfileText(Path(), "s", "k", "1"));
  EXPECT_TRUE(std::filesystem::is_empty(Path()));
  EXPECT_FALSE(WriteProfileText(m_dir.File("no/such/dir/setting.ini"), "s", "k", "1"));
  std::filesystem::remove(Path());
  WriteBytes(Path(), std::string(dirmon::kProfileFileMaxSize + 1, ';'));
  EXPECT_FALSE(WriteProfileText(Path(), "s", "k", "1")) << "a file too large to read is not replaced";
  EXPECT_EQ(std::filesystem::file_size(Path()), dirmon::kProfileFileMaxSize + 1);
}

TEST_F(IniFileTest, ReplacementKeepsPermissionsAndLinks) {
  const std::string real = m_dir.File("real.ini");
  WriteBytes(real, "[s]\r\nk=0\r\n");
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  ASSERT_EQ(::symlink("real.ini", Path().c_str()), 0);
  ASSERT_TRUE(WriteProfileText(Path(), "s", "k", "1"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_EQ(ReadBytes(real), "[s]\r\nk=1\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

}  // namespace
