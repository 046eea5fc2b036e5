// The data files as the main window's creation prepares them: EnsureFilterStore,
// WriteOptionDefaults, LoadFilterText, ReadMonitorOptions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/data_files.h"
#include "settings/file_io.h"
#include "settings/filter_store.h"
#include "settings/ini_file.h"
#include "settings/options_file.h"
#include "settings/edb_file.h"
#include "settings_test_support.h"

using namespace dirmon;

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
    dirmon::SetDataDirectory(m_dir.path());
  }
  void TearDown() override {
    CloseAllStores();
    dirmon::SetDataDirectory("");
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

// A program killed during its very first start used to leave a setting.ini
// with one to three of its four keys, and the missing kinds stayed hidden
// for good because the file existed. Now each file appears whole or not at
// all, and the next start completes what is missing.
TEST_F(StartupTest, FirstStartKilledAtAnyStepLeavesWholeFiles) {
  struct Case {
    const char* what;
    const char* step;
    int occurrence;
  };
  const Case cases[] = {
      {"store image written, not yet in place", "create:synced", 1},
      {"store in place, options written, not yet in place", "create:synced", 2},
  };
  const std::string defaults = OptionDefaultsText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_dir.File("setting.ini"));
    std::filesystem::remove(m_dir.File("list.edb"));
    const pid_t child = settings_test::ForkChild([&] {
      settings_test::DieAtStep(c.step, c.occurrence);
      StartUp();
      return 0;
    });
    ASSERT_GT(child, 0);
    const int status = settings_test::WaitChild(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::string options = ReadBytes(m_dir.File("setting.ini"));
    EXPECT_TRUE(options == "<missing>" || options == defaults) << options;
    const std::string store = ReadBytes(m_dir.File("list.edb"));
    EXPECT_TRUE(store == "<missing>" || store == settings_test::BuildStore({})) << store.size();

    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) option->store(0);
    EXPECT_TRUE(StartUp());
    EXPECT_EQ(ReadBytes(m_dir.File("setting.ini")), defaults);
    EXPECT_EQ(ReadBytes(m_dir.File("list.edb")), settings_test::BuildStore({}));
    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) {
      EXPECT_EQ(option->load(), 1);
    }
    EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"list.edb", "setting.ini"}))
        << "the temporary files of the killed start are gone";
    EXPECT_EQ(dirmon::DataFilesProblem(), "");
  }
}

namespace {
std::string g_appearingFile;  // written by the hook below, test thread only
void AnotherCopyCreatesTheFile(const char* step) {
  if (std::string_view(step) == "create:synced") WriteBytes(g_appearingFile, "[x]\r\n");
}
}  // namespace

TEST_F(StartupTest, DefaultsNeverReplaceAFileThatAppearedMeanwhile) {
  // Another copy starting at the same moment creates the file between our
  // look at the name and our file taking its place.
  g_appearingFile = m_dir.File("setting.ini");
  dirmon::SetWriteStepHookForTesting(&AnotherCopyCreatesTheFile);
  WriteOptionDefaults();
  dirmon::SetWriteStepHookForTesting(nullptr);
  EXPECT_EQ(ReadBytes(m_dir.File("setting.ini")), "[x]\r\n");
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"setting.ini"});
  EXPECT_EQ(OptionDefaultsError(), 0);
}

// Where the data files cannot be created the start says so once, with the
// directory and the reason, instead of showing no rows without a word.
TEST_F(StartupTest, DataDirectoryThatCannotBeWrittenIsReported) {
  EXPECT_TRUE(StartUp());
  EXPECT_EQ(dirmon::DataFilesProblem(), "") << "both files are there";

  struct Case {
    const char* what;
    std::string dir;
    std::string reason;
    bool asOrdinaryUser = false;
  };
  WriteBytes(m_dir.File("plain-file"), "");
  // Root writes whatever the permissions say: the read-only directory is
  // met by an ordinary user, in a child process.
  std::filesystem::create_directory(m_dir.File("read-only"));
  ASSERT_EQ(::chmod(m_dir.File("read-only").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  const Case cases[] = {
      {"missing directory", m_dir.File("gone"), "目录不存在"},
      {"a file where the directory should be", m_dir.File("plain-file"), "目录不存在"},
      {"read-only directory", m_dir.File("read-only"), "没有写入权限", true},
  };
  // What the start said, which kinds it shows, and the problem's text.
  const auto startUp = [] {
    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) option->store(1);
    std::string outcome = StartUp() ? "loaded, shown " : "not loaded, shown ";
    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) {
      outcome += std::to_string(option->load());
    }
    return outcome + "\n" + dirmon::DataFilesProblem();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dirmon::SetDataDirectory(c.dir);
    const std::string outcome = c.asOrdinaryUser ? settings_test::RunAsOrdinaryUser(startUp) : startUp();
    // The kinds stay hidden, and the problem is said with its reason.
    EXPECT_EQ(outcome, "not loaded, shown 0000\n数据目录无法写入：" + c.dir + "\n未能创建 setting.ini 和 list.edb（" +
                           c.reason + "）。\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。");
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("read-only")));
}

TEST_F(StartupTest, NothingIsWrittenWhereTheDirectoryIsMissing) {
  dirmon::SetDataDirectory(m_dir.File("gone"));
  EXPECT_FALSE(StartUp());
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("gone")));
  EXPECT_EQ(ShowCreated.load(), 0);
}

// A data folder that may not be written used to lose its filter list: the
// store was opened for writing only, failed, and the start said the file was
// missing. Now the list and the switches are read, the start says nothing,
// and what cannot be saved is said with its reason.
TEST_F(StartupTest, FolderThatCannotBeWrittenStillGivesItsFiltersAndSwitches) {
  struct Case {
    const char* what;
    bool folderWritable;
    std::string readOnly;  // SettingsReadOnlyReason's path
    bool wholeDirectory;
  };
  const Case cases[] = {
      {"folder and files read-only", false, m_dir.path(), true},
      {"only the files read-only", true, m_dir.File("list.edb"), false},
  };
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(StartUp());
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  ASSERT_TRUE(AddBlankRecord() && WriteField(kFilterField, "/srv/hidden/"));
  CloseStore();
  SaveMonitorOptions(true, false, true, true);
  const std::string store = ReadBytes(m_dir.File("list.edb"));
  for (const char* file : {"list.edb", "setting.ini"}) ASSERT_EQ(::chmod(m_dir.File(file).c_str(), 0444), 0);

  // What start-up loaded and said, and what the settings window finds.
  const auto startUp = [] {
    FilterText->Store("");
    std::string outcome = StartUp() ? "loaded" : "not loaded";
    outcome += " [" + *FilterText->Load() + "] ";
    for (auto* option : {&ShowCreated, &ShowModified, &ShowDeleted, &ShowRenamed}) {
      outcome += std::to_string(option->load());
    }
    outcome += "\n" + dirmon::DataFilesProblem(FrontEnd::kWindow, true) + "|" +
               dirmon::DataFilesProblem(FrontEnd::kLog, true) + "\n";
    if (!OpenStore(FilterStorePath())) return outcome + "store not opened";
    const ReadOnlyReason reason = SettingsReadOnlyReason();
    outcome += (StoreReadOnly() ? "read-only " : "writable ") + reason.path + " " +
               ErrorText(reason.error, ErrorContext::kWriteFile) + (reason.wholeDirectory ? " whole" : " store") + "\n";
    outcome += AddBlankRecord() ? "added" : "refused";
    outcome += "\n" + dirmon::TakeStoreForChanges().Reason();
    CloseStore();
    return outcome;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(m_dir.path().c_str(), c.folderWritable ? 0777 : 0555), 0);
    const std::string said = c.wholeDirectory
                                 ? "设置无法保存：" + c.readOnly + "（没有写入权限）。\n过滤列表只能查看，监视选项的修改只在本次运行中有效。"
                                 : "过滤列表无法保存：" + c.readOnly + "（没有写入权限）。\n过滤列表只能查看。";
    EXPECT_EQ(settings_test::RunAsOrdinaryUser(startUp),
              "loaded [/srv/hidden/" + settings_test::kDot + "] 1011\n|\nread-only " + c.readOnly +
                  " 没有写入权限" + (c.wholeDirectory ? " whole" : " store") + "\nrefused\n" + said);
    EXPECT_EQ(ReadBytes(m_dir.File("list.edb")), store) << "the store is left as it was";
  }
  EXPECT_EQ(m_dir.Names(), (std::vector<std::string>{"list.edb", "setting.ini"}));
}

// A filter store that is there but cannot be read is named with the real
// reason, in the one start-up text; never as missing.
TEST_F(StartupTest, StoreThatCannotBeReadIsNamedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"no permission to read", [](const std::string& path) {
         WriteBytes(path, settings_test::BuildStore({}));
         ::chmod(path.c_str(), 0);
       }, "没有读取权限"},
      {"not a store", [](const std::string& path) { WriteBytes(path, "not a store at all"); },
       "不是有效的过滤列表文件"},
      {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); },
       "同名的目录占用了文件名"},
  };
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  WriteBytes(m_dir.File("setting.ini"), OptionDefaultsText());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(m_dir.File("list.edb"));
    c.make(m_dir.File("list.edb"));
    const std::string outcome = settings_test::RunAsOrdinaryUser([] {
      const bool loaded = StartUp();
      return dirmon::DataFilesProblem(FrontEnd::kWindow, loaded);
    });
    EXPECT_EQ(outcome, "无法读取过滤列表：" + m_dir.File("list.edb") + "（" + c.reason + "）。\n过滤列表中的条目不起作用。");
  }
}

// With ~/.config that may not be written and no dirmon folder in it, the
// start said the folder was missing ("目录不存在"). The cause is that it
// could not be made.
TEST_F(StartupTest, ConfigFolderThatCannotBeMadeIsNamedAsTheCause) {
  ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(m_dir.File(".config"));
  ASSERT_EQ(::chmod(m_dir.File(".config").c_str(), 0555), 0);
  dirmon::SetDataDirectory("");
  const std::string outcome = settings_test::RunAsOrdinaryUser([&] {
    ::setenv("HOME", m_dir.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // A folder the ordinary user does not own: never the place for the data.
    const std::string dir = dirmon::DataDirectoryFor("/");
    const bool loaded = StartUp();
    return dir + "\n" + dirmon::DataFilesProblem(FrontEnd::kWindow, loaded) + "\n--\n" +
           dirmon::DataFilesProblem(FrontEnd::kLog, loaded);
  });
  const std::string dir = m_dir.File(".config/dirmon");
  EXPECT_EQ(outcome, dir + "\n数据目录无法创建：" + dir + "（没有写入权限）。\n在设置窗口中勾选要显示的事件并确定之前，不会显示任何事件。" +
                         "\n--\n数据目录无法创建：" + dir + "（没有写入权限）。\n显示全部四类事件。\n没有过滤列表，不隐藏任何事件。" +
                         "\n可用环境变量 DIRMON_DATA_DIR 指定另一个数据目录。");
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.File(".config")));
}

}  // namespace
