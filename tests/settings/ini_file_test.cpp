/*
 * Tests ReadProfileText and WriteProfileText, the reader and writer of INI-style settings files,
 * using bytes written straight to a temporary file. The reading cases fix the syntax: CR LF, LF
 * and lone CR line ends, an optional UTF-8 byte-order mark, comments starting with ; or #, trimmed
 * blanks, ASCII-only case folding, and the first match winning. The writing cases check that a
 * save changes one value, keeps the line-end style and every other byte, refuses names or values
 * that would not read back, and replaces the file without leaving a temporary file or losing its
 * permissions and symlink.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings_test_support.h"

namespace {

using dirmon::ReadProfileText;
using dirmon::WriteProfileText;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

// Each test gets its own TempDir, so files never carry over between tests.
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
  // Gbk gives the code page 936 bytes of a text, so these cases use the byte strings the settings
  // file holds.
  const std::string sec = settings_test::Gbk("监视判断");
  const std::string key = settings_test::Gbk("创建");
  // An empty value is found and returned as empty; it does not fall through to a later duplicate.
  // A key missing from the first section of a name is still looked up in later sections of the
  // same name, and section names match without regard to ASCII case. The \xC6 lead byte makes the
  // next byte part of the same character, so its 'A' is not case-folded. A zero byte ends the
  // value, and a lone CR ends the line.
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
      {"lone CR ends the line", "[s]\r\nk=a\rb\r\n", "s", "k", "a"},
      {"lone CR line ends only", "[s]\ra=1\rk=v\r", "s", "k", "v"},
      {"key after a lone CR", "[s]\r\nk=a\rb=2\r\n", "s", "b", "2"},
      {"empty file", "", "s", "k", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(), c.file);
    EXPECT_EQ(ReadProfileText(Path(), c.section, c.key, "<none>"), c.value);
  }
}

// With no default given, a missing file reads as the empty string.
TEST_F(IniFileTest, MissingOrUnreadableFilesGiveTheDefault) {
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), "");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d");
  std::filesystem::create_directory(Path());
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d");
  std::filesystem::remove(Path());
  // Opening a FIFO for reading blocks until a writer appears, so this case shows the reader gives
  // the default instead of waiting.
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  EXPECT_EQ(ReadProfileText(Path(), "s", "k", "d"), "d") << "and does not wait for a writer";
}

TEST_F(IniFileTest, LongValuesAreCutToTheBuffer) {
  // kProfileValueBuffer leaves room for a terminator, so at most one byte fewer comes back.
  const std::size_t limit = dirmon::kProfileValueBuffer - 1;
  WriteBytes(Path(), "[s]\r\nk=" + std::string(limit, 'a') + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), std::string(limit, 'a'));
  WriteBytes(Path(), "[s]\r\nk=" + std::string(limit + 500, 'a') + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), std::string(limit, 'a'));
  // A double-byte character across the limit is left out whole.
  std::string value = "a";
  while (value.size() < limit + 10) value += "\xD6\xD0";
  // After the single "a", every pair starts at an odd offset, and the expectation shows a pair
  // boundary falls exactly at the limit, so all the bytes up to the limit come back.
  WriteBytes(Path(), "[s]\r\nk=" + value + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), value.substr(0, limit));
  // One more leading byte shifts every pair by one, so a pair now straddles the limit and its lead
  // byte is dropped, giving limit - 1 bytes.
  value = "ab" + value.substr(1);
  WriteBytes(Path(), "[s]\r\nk=" + value + "\r\n");
  EXPECT_EQ(ReadProfileText(Path(), "s", "k"), value.substr(0, limit - 1));
}

TEST_F(IniFileTest, GarbageIsReadWithoutHarm) {
  // A fixed seed makes every round repeat exactly.
  std::mt19937 random(936);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 2000, '\0');
    for (char& b : bytes) {
      unsigned r = random() % 16;
      // Picks 0 to 4 yield [, ], =, LF and k, each with a 1 in 16 chance, so sections and keys
      // named k form often. Any other pick gives a random byte.
      b = r == 0 ? '[' : r == 1 ? ']' : r == 2 ? '=' : r == 3 ? '\n' : r == 4 ? 'k' : static_cast<char>(random());
    }
    WriteBytes(Path(), bytes);
    // The read only has to return; what it gives from garbage is not checked.
    ReadProfileText(Path(), "k", "k");
    // Saving into any garbage must succeed and read back as saved.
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
  // New files get CR LF, and an LF-only file stays LF. An existing key keeps its spelling and the
  // blanks before '=' but loses the old value's blanks, and only the first of duplicate keys
  // changes. A new key goes after its section's last non-blank line, comments included, ahead of
  // the blank line before the next section. A new section goes at the end.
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
    // An empty before means no file at all, so that case tests creating the file rather than
    // rewriting an empty one.
    if (!c.before.empty()) WriteBytes(Path(), c.before);
    ASSERT_TRUE(WriteProfileText(Path(), c.section, c.key, c.value));
    EXPECT_EQ(ReadBytes(Path()), c.after);
    EXPECT_EQ(ReadProfileText(Path(), c.section, c.key, "<none>"), c.value);
  }
  // Names lists the whole directory, so any temporary file left by a write would show here.
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"}) << "no temporary file is left";
}

// Files cut short or written by other editors: whatever mix of line ends
// the reader accepts, a save leaves every other key reading as before and the
// saved key reading as saved. The first case is a setting.ini whose last line
// ends in a lone CR: the new key used to be glued onto that line
// ("删除=1\r重命名=1"), and deletions and renames were hidden from then on.
TEST_F(IniFileTest, SavesReadBackOnEveryLineEndTheReaderAccepts) {
  const std::string sec = settings_test::Gbk("监视判断");
  const std::string created = settings_test::Gbk("创建");
  const std::string deleted = settings_test::Gbk("删除");
  const std::string renamed = settings_test::Gbk("重命名");
  struct Read {
    std::string section, key, value;
  };
  struct Case {
    const char* what;
    std::string before;
    std::string section, key, value;
    // Each Read is another key that must still give its old value after the save.
    std::vector<Read> after;  // besides the key set
  };
  const std::string bom = "\xEF\xBB\xBF";
  // These files end without a line end, end in a lone CR, or mix line ends, and some are only a
  // byte-order mark. The last case ends on "b=" with no line end, so b must still read as empty
  // after a key is added to that section.
  const Case cases[] = {
      {"last line ends in a lone CR", "[" + sec + "]\r\n" + created + "=1\r\n" + deleted + "=1\r", sec,
       renamed, "1", {{sec, created, "1"}, {sec, deleted, "1"}}},
      {"changed key on a lone-CR last line", "[" + sec + "]\r\n" + deleted + "=1\r", sec, deleted, "0", {}},
      {"missing final line end", "[s]\r\na=1", "s", "k", "1", {{"s", "a", "1"}}},
      {"missing final line end, new section", "[t]\nb=2", "s", "k", "1", {{"t", "b", "2"}}},
      {"missing final line end after a lone CR file", "[s]\ra=1\rb=2", "s", "k", "1",
       {{"s", "a", "1"}, {"s", "b", "2"}}},
      {"byte-order mark", bom + "[s]\r\na=1\r\n", "s", "k", "1", {{"s", "a", "1"}}},
      {"byte-order mark only", bom, "s", "k", "1", {}},
      {"byte-order mark and no line end", bom + "[s]\na=1", "s", "a", "2", {}},
      {"byte-order mark, lone CR, new section", bom + "[t]\rb=2\r", "s", "k", "1", {{"t", "b", "2"}}},
      {"lone CR file", "[s]\ra=1\r[t]\rb=2\r", "s", "k", "1", {{"s", "a", "1"}, {"t", "b", "2"}}},
      {"mixed line ends", "[s]\r\na=1\nb=2\rc=3\r\n[t]\rd=4", "s", "k", "1",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}, {"t", "d", "4"}}},
      {"mixed line ends, existing key", "[s]\na=1\rk=old\r\nb=2\r", "s", "k", "new",
       {{"s", "a", "1"}, {"s", "b", "2"}}},
      {"lone CR file with an empty LF line after the section", "[s]\ra=1\r\n\n[t]\rb=2\r", "s", "k", "1",
       {{"s", "a", "1"}, {"t", "b", "2"}}},
      {"section after a cut line", "[s]\r\na=1\r\n[t]\r\nb=", "t", "c", "3", {{"s", "a", "1"}, {"t", "b", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(), c.before);
    ASSERT_TRUE(WriteProfileText(Path(), c.section, c.key, c.value));
    EXPECT_EQ(ReadProfileText(Path(), c.section, c.key, "<none>"), c.value);
    for (const Read& r : c.after) {
      // Streaming the key name into the failure message shows which key a save lost.
      EXPECT_EQ(ReadProfileText(Path(), r.section, r.key, "<none>"), r.value) << r.key;
    }
  }
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"}) << "no temporary file is left";
}

TEST_F(IniFileTest, FourSavesOnACutFileKeepEveryKey) {
  // The options file's own pattern: the four switches saved one after the
  // other into a file whose last line was cut after its CR.
  const std::string sec = settings_test::Gbk("监视判断");
  const std::vector<std::string> keys = {settings_test::Gbk("创建"), settings_test::Gbk("修改"),
                                         settings_test::Gbk("删除"), settings_test::Gbk("重命名")};
  // The file uses only lone CRs and ends in one. Two keys already exist with 0 and two are new, so
  // the saves mix changing keys and adding them, and each save must keep the earlier ones.
  WriteBytes(Path(), "[" + sec + "]\r" + keys[0] + "=0\r" + keys[2] + "=0\r");
  for (const std::string& key : keys) ASSERT_TRUE(WriteProfileText(Path(), sec, key, "1"));
  for (const std::string& key : keys) EXPECT_EQ(ReadProfileText(Path(), sec, key), "1") << key;
}

TEST_F(IniFileTest, WritesThatCouldNotBeReadBackAreRefused) {
  const std::string before = "[s]\r\nk=1\r\n";
  struct Case {
    const char* what;
    std::string section;
    std::string key;
    std::string value;
  };
  // Each refused input would write a line that reads back differently. Blanks are trimmed on
  // reading, ';' starts a comment, '[' starts a section, '=' in a key would split it, and a line
  // end or zero byte in a value would cut it.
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
    // The file is rewritten for each case so a write that was wrongly accepted cannot hide behind
    // an earlier one.
    WriteBytes(Path(), before);
    EXPECT_FALSE(WriteProfileText(Path(), c.section, c.key, c.value));
    EXPECT_EQ(ReadBytes(Path()), before);
  }
}

TEST_F(IniFileTest, FailedWritesLeaveWhatIsThere) {
  // With a directory at the path the write fails and puts nothing inside it.
  std::filesystem::create_directory(Path());
  EXPECT_FALSE(WriteProfileText(Path(), "s", "k", "1"));
  EXPECT_TRUE(std::filesystem::is_empty(Path()));
  // A path whose parent directories are missing fails, and they are not created.
  EXPECT_FALSE(WriteProfileText(m_dir.File("no/such/dir/setting.ini"), "s", "k", "1"));
  std::filesystem::remove(Path());
  // A file one byte over kProfileFileMaxSize is refused rather than rewritten from a partial read,
  // so its size is unchanged.
  WriteBytes(Path(), std::string(dirmon::kProfileFileMaxSize + 1, ';'));
  EXPECT_FALSE(WriteProfileText(Path(), "s", "k", "1")) << "a file too large to read is not replaced";
  EXPECT_EQ(std::filesystem::file_size(Path()), dirmon::kProfileFileMaxSize + 1);
}

TEST_F(IniFileTest, ReplacementKeepsPermissionsAndLinks) {
  const std::string real = m_dir.File("real.ini");
  WriteBytes(real, "[s]\r\nk=0\r\n");
  ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
  // Path is a relative symlink to real.ini, so the write must go through the link and keep it a
  // link.
  ASSERT_EQ(::symlink("real.ini", Path().c_str()), 0);
  ASSERT_TRUE(WriteProfileText(Path(), "s", "k", "1"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_EQ(ReadBytes(real), "[s]\r\nk=1\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits, leaving the permission and special bits to
  // compare with 0604.
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

}  // namespace
