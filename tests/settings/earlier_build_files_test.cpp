// The files the user keeps move between machines and between this program
// and its Windows counterpart. For the same entries and switches, this build
// writes setting.ini and list.edb byte for byte as the build before it did,
// though the program now holds every text as UTF-8. The files in
// fixtures/earlier_build were written by commit 3a3c9da, the last build that
// held texts in code page 936, through its own routines and the same store
// calls as below (fixtures/write_earlier_build_files.sh builds and runs
// write_earlier_build_files.cpp there); its exported list.txt is compared in
// tests/ui/filter_list_io_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_list.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "settings/edb_file.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using settings_test::ReadBytes;

TEST(EarlierBuildFiles, SameEntriesAndSwitchesGiveTheSameBytes) {
  settings_test::TempDir dir;
  InitGlobals();
  dirmon::SetDataDirectory(dir.path());

  EnsureFilterStore();
  WriteOptionDefaults();
  SaveMonitorOptions(true, false, true, true);
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  // Code page 936 entries: "/数据/报告/", "/w/€/" (the euro is one byte),
  // a Windows path, one longer than the field, an empty one.
  const std::string entries[] = {"/\xCA\xFD\xBE\xDD/\xB1\xA8\xB8\xE6/", "/w/\x80/", "C:\\a\\",
                                 std::string(600, 'x'), "", "/home/u/.cache/"};
  for (const std::string& entry : entries) ASSERT_TRUE(dirmon::AddFilterRecord(entry));
  GoToRecord(3);
  ASSERT_TRUE(MarkDeleted());
  ASSERT_TRUE(PurgeDeleted());
  ASSERT_TRUE(dirmon::AddFilterRecord("/last/"));
  CloseStore();

  EXPECT_EQ(ReadBytes(dir.File("setting.ini")), ReadBytes(DIRMON_FIXTURES "/earlier_build/setting.ini"));
  EXPECT_EQ(ReadBytes(dir.File("list.edb")), ReadBytes(DIRMON_FIXTURES "/earlier_build/list.edb"));

  // And what the program holds of them is the UTF-8 of the same paths.
  ASSERT_TRUE(LoadFilterText());
  EXPECT_EQ(*FilterText->Load(),
            "/数据/报告/⊙/w/€/⊙" + std::string(512, 'x') + "⊙⊙/home/u/.cache/⊙/last/⊙");  // the field keeps 512 bytes
  dirmon::SetDataDirectory("");
  FreeGlobals();
}

}  // namespace
