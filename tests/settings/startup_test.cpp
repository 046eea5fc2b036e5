// The data files as the main window's creation prepares them: EnsureFilterStore,
// WriteOptionDefaults, LoadFilterText, ReadMonitorOptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "settings/ini_file.h"
#include "settings/options_file.h"
#include "settings_test_support.h"

namespace {

using settings_test::Gbk;
using settings_test::ReadBytes;
using settings_test::WriteBytes;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    FilterText->Store("");
    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) option->store(0);
    dirmon::SetDataDirectoryForTesting(m_dir.path());
  }
  void TearDown() override {
    CloseAllStores();
    dirmon::SetDataDirectoryForTesting("");
    FreeGlobals();
  }

  // Returns what LoadFilterText said about the store.
  static bool StartUp() {
    EnsureFilterStore();
    WriteOptionDefaults();
    bool loaded = LoadFilterText();
    ReadMonitorOptions();
    return loaded;
  }

  settings_test::TempDir m_dir;
};

TEST_F(StartupTest, FirstStartInAnEmptyDirectoryCreatesBothFiles) {
  EXPECT_TRUE(StartUp());
  EXPECT_EQ(ReadBytes(m_dir.File("list.edb")), settings_test::BuildStore({}));
  for (auto key : {kKeyCreated, kKeyModified, kKeyDeleted, kKeyRenamed}) {
    EXPECT_EQ(dirmon::ReadProfileText(m_dir.File("setting.ini"), kOptionsSection, key), "1");
  }
  for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) {
    EXPECT_EQ(option->load(), 1);
  }
  EXPECT_EQ(*FilterText->Load(), "");
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"list.edb", "setting.ini"}));
}

TEST_F(StartupTest, ZeroLengthStoreFailsToOpenAndStaysAsItIs) {
  WriteBytes(m_dir.File("list.edb"), "");
  EXPECT_FALSE(StartUp()) << "the window shows the message";
  EXPECT_EQ(ReadBytes(m_dir.File("list.edb")), "");
  EXPECT_EQ(*FilterText->Load(), "");
  EXPECT_EQ(ShowCreated.load(), 1) << "the options file is independent of the store";
}

TEST_F(StartupTest, DirectoriesInThePlaceOfTheFilesAreLeftAlone) {
  std::filesystem::create_directory(m_dir.File("setting.ini"));
  std::filesystem::create_directory(m_dir.File("list.edb"));
  EXPECT_FALSE(StartUp());
  for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) {
    EXPECT_EQ(option->load(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("setting.ini")));
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("list.edb")));
  EXPECT_EQ(*FilterText->Load(), "");
}

TEST_F(StartupTest, SecondStartLoadsWhatTheFirstLeft) {
  ASSERT_TRUE(StartUp());
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  AddBlankRecord();
  WriteField(kFilterField, "/home/u/.cache/");
  AddBlankRecord();
  WriteField(kFilterField, Gbk("/数据/"));
  CloseStore();
  SaveMonitorOptions(true, true, false, true);
  const std::string options = ReadBytes(m_dir.File("setting.ini"));
  const std::string store = ReadBytes(m_dir.File("list.edb"));

  FilterText->Store("");
  for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) option->store(0);
  ASSERT_TRUE(StartUp());
  const std::string dot(kFilterSeparator);
  EXPECT_EQ(*FilterText->Load(), "/home/u/.cache/" + dot + "/数据/" + dot);
  EXPECT_EQ(ShowDeleted.load(), 0);
  EXPECT_EQ(ShowRenamed.load(), 1);
  EXPECT_EQ(ReadBytes(m_dir.File("setting.ini")), options);
  EXPECT_EQ(ReadBytes(m_dir.File("list.edb")), store);
}

TEST_F(StartupTest, NothingIsWrittenWhereTheDirectoryIsMissing) {
  dirmon::SetDataDirectoryForTesting(m_dir.File("gone"));
  EXPECT_FALSE(StartUp());
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("gone")));
  EXPECT_EQ(ShowCreated.load(), 0);
}

}  // namespace
