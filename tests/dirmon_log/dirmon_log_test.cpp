// dirmon-log run as a user runs it: started on a temporary directory with a
// temporary data directory, changes made once it says "ready", stopped by a
// signal, its lines read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "settings/edb_file.h"
#include "support/child_process.h"
#include "support/temporary_directory.h"
#include "text/cp936.h"

using namespace dirmon;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 20s;

// One run of dirmon-log with its standard output and error on pipes.
class LogRun {
 public:
  // `wrapper`, when given, runs dirmon-log (a command and its arguments);
  // `environment` adds NAME=VALUE entries.
  LogRun(const std::vector<std::string>& args, const fs::path& dataDir, const fs::path& cwd = {},
         const std::vector<std::string>& wrapper = {}, const std::vector<std::string>& environment = {})
      : m_child(WithProgram(args), Options(dataDir, cwd, wrapper, environment)) {
    if (!m_child.Started()) ADD_FAILURE() << m_child.StartError();
  }

  // Reads until standard error holds `text`; false at the deadline or when
  // the program ended first.
  bool WaitForError(const std::string& text) { return m_child.WaitForError(text, kDeadline); }

  // Reads until standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::seconds bound = kDeadline) {
    return WaitForOutputOf({text}, bound);
  }
  // Reads until standard output holds any of `texts`.
  bool WaitForOutputOf(const std::vector<std::string>& texts, std::chrono::seconds bound = kDeadline) {
    return m_child.WaitUntil(
        [&] {
          return std::any_of(texts.begin(), texts.end(),
                             [&](const std::string& text) { return Out().find(text) != std::string::npos; });
        },
        bound);
  }

  void Signal(int signal) { m_child.Signal(signal); }
  pid_t Pid() const { return m_child.Pid(); }

  // Waits for the program to end without reading its output (a reader that
  // stopped reading); false when it is still running after `bound`. The
  // output read afterwards by Finish is what it wrote before it ended.
  bool EndsWithoutReading(std::chrono::milliseconds bound) { return m_child.Ended(bound); }

  // Reads both pipes to their end and returns the exit status; -1 when the
  // program did not end by the deadline (it is killed then) or was killed.
  int Finish() {
    const test_support::ChildExit end = m_child.Finish(kDeadline);
    if (end.hung) ADD_FAILURE() << "dirmon-log did not end";
    return end.code;
  }

  const std::string& Out() const { return m_child.Out(); }
  const std::string& Err() const { return m_child.Err(); }

  // Standard output's lines, each split into the time and the rest.
  std::vector<std::string> RowsWithoutTime() const {
    static const std::regex time("^[0-9]+年[0-9]+月[0-9]+日([0-9]+时([0-9]+分([0-9]+秒)?)?)?$");
    const std::string& out = Out();
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = out.substr(start, end - start);
      const size_t comma = line.find(',');
      EXPECT_TRUE(comma != std::string::npos &&
                  std::regex_match(line.substr(0, comma), time)) << line;
      rows.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
    }
    EXPECT_EQ(start, out.size()) << "an unfinished last line";
    return rows;
  }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), DIRMON_LOG_PATH);
    return args;
  }
  static test_support::ChildOptions Options(const fs::path& dataDir, const fs::path& cwd,
                                           const std::vector<std::string>& wrapper,
                                           const std::vector<std::string>& environment) {
    test_support::ChildOptions options;
    options.environment = environment;
    options.environment.push_back("DIRMON_DATA_DIR=" + dataDir.string());
    // The locale's language is left to `environment`: without it,
    // dirmon-log speaks Chinese whatever the machine's locale is.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const std::string prefix = std::string(name) + "=";
      if (std::none_of(environment.begin(), environment.end(),
                       [&](const std::string& entry) { return entry.starts_with(prefix); })) {
        options.environment.push_back(prefix);
      }
    }
    options.directory = cwd;
    options.wrapper = wrapper;
    options.error = true;
    return options;
  }

  test_support::ChildProcess m_child;
};

class DirmonLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = m_dir.path();
    m_data = m_base / "data";
    m_watched = m_base / "监视";
    fs::create_directories(m_data);
    fs::create_directories(m_watched);
  }
  void TearDown() override {
    dirmon::SetDataDirectory("");
  }
  std::string W(const std::string& name) const { return (m_watched / name).string(); }

  test_support::TemporaryDirectory m_dir{"dirmon-log"};
  fs::path m_base;
  fs::path m_data;
  fs::path m_watched;
};

TEST_F(DirmonLogTest, FirstRunCreatesTheDataFilesAndPrintsEveryRowWhenStopped) {
  // A relative directory is taken from where dirmon-log was started.
  LogRun run({"监视"}, m_data, m_base);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();

  // The window's start-up files, with their defaults.
  dirmon::SetDataDirectory(m_data.string());
  ReadMonitorOptions();
  for (auto* shown : {&ShowCreated, &ShowDeleted, &ShowModified, &ShowRenamed}) EXPECT_EQ(shown->load(), 1);
  std::ifstream store(m_data / "list.edb", std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(store), {}};
  EXPECT_EQ(image, std::string(EmptyStoreImage.begin(), EmptyStoreImage.end()));

  fs::create_directory(m_watched / "d");
  fs::rename(m_watched / "d", m_watched / "e");
  fs::remove(m_watched / "e");
  fs::create_directory(m_watched / "中文");
  // Output to a pipe is block-buffered; every line is out once it stops.
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  EXPECT_EQ(run.RowsWithoutTime(),
            (std::vector<std::string>{"文件被创建," + W("d"), "文件被重命名," + W("d") + "->" + W("e"),
                                      "文件被删除," + W("e"), "文件被创建," + W("中文")}));
}

// Root may read and write every directory; without its two capabilities
// that override file permissions it meets them as an ordinary user does.
std::vector<std::string> AsOrdinaryReader() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
}

// A data directory where nothing can be created used to give only the store
// message and "ready", then no row at all. Now the reason is said, once.
TEST_F(DirmonLogTest, DataDirectoryThatCannotBeWrittenIsReportedOnce) {
  struct Case {
    const char* what;
    fs::path dir;
    std::string reason;
    bool asOrdinaryUser = false;
  };
  const fs::path readOnly = m_base / "read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const Case cases[] = {
      {"missing", m_base / "no-data", "目录不存在"},
      {"read-only", readOnly, "没有写入权限", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asOrdinaryUser && ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "setpriv is missing";
    }
    LogRun run({"--flush", m_watched.string()}, c.dir, {},
               c.asOrdinaryUser ? AsOrdinaryReader() : std::vector<std::string>{});
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    // Without an options file it can read, dirmon-log (which has no
    // settings window) shows all four kinds.
    const std::string made = W(std::string("made-") + c.what);
    std::ofstream(made).close();
    EXPECT_TRUE(run.WaitForOutput(",文件被创建," + made + "\n")) << run.Out();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Finish(), 0) << run.Err();
    const std::string said = "dirmon-log: 数据目录无法写入：" + c.dir.string() + "\n未能创建 setting.ini 和 list.edb（" +
                             c.reason + "）。\n显示全部四类事件。\n没有过滤列表，不隐藏任何事件。\n" +
                             "可用环境变量 DIRMON_DATA_DIR 指定另一个数据目录。\n";
    const std::size_t at = run.Err().find(said);
    ASSERT_NE(at, std::string::npos) << run.Err();
    EXPECT_EQ(run.Err().find("数据目录无法写入", at + said.size()), std::string::npos) << "once";
    EXPECT_LT(at, run.Err().find("ready\n")) << "before the watch is ready";
    EXPECT_EQ(run.Err().find("打开数据库失败"), std::string::npos) << run.Err();
  }
  EXPECT_FALSE(fs::exists(m_base / "no-data"));
  EXPECT_TRUE(fs::is_empty(readOnly));
}

// A data folder without write permission, with readable setting.ini and
// list.edb: the start said list.edb was missing and no filter entry applied.
// Now the entries hide what they name and nothing is said at all.
TEST_F(DirmonLogTest, ReadOnlyDataFolderStillAppliesItsFilterList) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  fs::create_directories(m_watched / "hidden");
  dirmon::SetDataDirectory(m_data.string());
  EnsureFilterStore();
  WriteOptionDefaults();
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  ASSERT_TRUE(AddBlankRecord() && WriteField(kFilterField, Utf8ToCp936(W("hidden") + "/")));
  CloseStore();
  for (const char* file : {"setting.ini", "list.edb"}) {
    fs::permissions(m_data / file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
  }
  fs::permissions(m_data, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

  LogRun run({"--flush", m_watched.string()}, m_data, {}, AsOrdinaryReader());
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  std::ofstream(W("hidden/secret")).close();
  std::ofstream(W("shown")).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("shown") + "\n")) << run.Out();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  EXPECT_EQ(run.RowsWithoutTime(), std::vector<std::string>{"文件被创建," + W("shown")});
  EXPECT_EQ(run.Err(), "ready\n");
  fs::permissions(m_data, fs::perms::owner_all, fs::perm_options::replace);
}

// With ~/.config that may not be written and no dirmon folder: dirmon-log
// said the folder was missing, told the person to use a settings window it
// does not have, and then printed nothing for any change.
TEST_F(DirmonLogTest, ConfigFolderThatCannotBeMadeIsNamedAndEveryKindIsShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dirmon-log as nobody, which needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  const fs::path home = m_base / "home";
  fs::create_directories(home / ".config");
  fs::permissions(m_base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
  fs::permissions(home / ".config", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                        fs::perms::others_exec, fs::perm_options::replace);
  fs::permissions(m_watched, fs::perms::all, fs::perm_options::replace);
  // The home directory and no XDG_CONFIG_HOME, for the child.
  const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  LogRun run({"--flush", m_watched.string()}, fs::path(), {},
             {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  ::setenv("HOME", oldHome.c_str(), 1);
  if (oldConfig != nullptr) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);

  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  std::ofstream(W("seen")).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("seen") + "\n")) << run.Out();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  const std::string dir = (home / ".config/dirmon").string();
  EXPECT_EQ(run.Err(), "dirmon-log: 数据目录无法创建：" + dir + "（没有写入权限）。\n显示全部四类事件。\n" +
                           "没有过滤列表，不隐藏任何事件。\n可用环境变量 DIRMON_DATA_DIR 指定另一个数据目录。\nready\n");
  EXPECT_TRUE(fs::is_empty(home / ".config"));
}

// dirmon-log watching a tree that holds its own data folder: a save of
// setting.ini (here by this test, as the window saves it) used to show its
// temporary file as rows. Now only the file that changed is reported, and a
// person's own file of the same form elsewhere still is.
TEST_F(DirmonLogTest, OwnTemporaryFilesInTheDataFolderGiveNoRows) {
  LogRun run({"--flush", m_base.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  dirmon::SetDataDirectory(m_data.string());
  SaveMonitorOptions(true, true, true, true);
  const std::string usersOwn = (m_base / "setting.ini.tmp-1-2").string();
  std::ofstream(usersOwn).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + usersOwn + "\n")) << run.Out();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  const std::vector<std::string> rows = run.RowsWithoutTime();
  const std::string options = (m_data / "setting.ini").string();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "文件被修改," + options), rows.end()) << run.Out();
  EXPECT_EQ(run.Out().find(options + ".tmp-"), std::string::npos) << run.Out();
}

// A name may hold a line end, a fake row, terminal escapes or bytes that
// are not UTF-8: each still gives exactly one line, plain or JSON, and the
// plain line shows the name with visible escapes.
TEST_F(DirmonLogTest, HostileNamesGiveOneLineEachPlainAndJson) {
  struct Name {
    std::string name;
    std::string shown;
  };
  const Name names[] = {
      {"x\n2026年1月1日1时0分1秒,文件被删除,passwd", "x\\n2026年1月1日1时0分1秒,文件被删除,passwd"},
      {"cr\rend", "cr\\rend"},
      {"esc\x1B[31mred\x07", "esc\\e[31mred\\a"},
      {"rtl\u202Etxt.exe", "rtl\\u202Etxt.exe"},
      {"invoice.pdf\u2028.exe", "invoice.pdf\\u2028.exe"},
      {"para\u2029graph", "para\\u2029graph"},
      {"bad\xFF" "byte", "bad\\xFFbyte"},
      {"back\\slash", "back\\\\slash"},
      {"😀 naïve €", "😀 naïve €"},
  };
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "plain");
    const fs::path dir = m_watched / (json ? "j" : "p");
    fs::create_directories(dir);
    LogRun run(json ? std::vector<std::string>{"--json", dir.string()} : std::vector<std::string>{dir.string()},
               m_data);
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    for (const Name& n : names) std::ofstream(dir / n.name).close();
    run.Signal(SIGTERM);
    ASSERT_EQ(run.Finish(), 0) << run.Err();
    if (!json) {
      std::vector<std::string> expected;
      for (const Name& n : names) expected.push_back("文件被创建," + dir.string() + "/" + n.shown);
      EXPECT_EQ(run.RowsWithoutTime(), expected);
      continue;
    }
    EXPECT_EQ(std::count(run.Out().begin(), run.Out().end(), '\n'), static_cast<long>(std::size(names)))
        << run.Out();
    // Nor does any line hold a line or paragraph separator as itself.
    EXPECT_EQ(run.Out().find("\u2028"), std::string::npos);
    EXPECT_EQ(run.Out().find("\u2029"), std::string::npos);
    // Every line is JSON that a standard parser reads, with the exact path
    // (or, for a name that is not UTF-8, the escapes and the flag).
    const fs::path lines = m_base / "lines.json";
    std::ofstream(lines, std::ios::binary) << run.Out();
    const fs::path expected = m_base / "expected.txt";
    {
      std::ofstream out(expected, std::ios::binary);
      for (const Name& n : names) {
        const bool utf8 = n.name.find('\xFF') == std::string::npos;
        out << (utf8 ? "exact" : "escaped") << '\0' << dir.string() << "/" << (utf8 ? n.name : n.shown) << '\0';
      }
    }
    const std::string check =
        "python3 -c '\n"
        "import json, sys\n"
        "rows = [json.loads(l) for l in open(sys.argv[1], encoding=\"utf-8\")]\n"
        "want = open(sys.argv[2], \"rb\").read().split(b\"\\0\")[:-1]\n"
        "pairs = list(zip(want[0::2], want[1::2]))\n"
        "assert len(rows) == len(pairs), (len(rows), len(pairs))\n"
        "for row, (how, path) in zip(rows, pairs):\n"
        "    assert row[\"action\"] == 1 and row[\"kind\"] == \"文件被创建\", row\n"
        "    assert row[\"path\"].encode(\"utf-8\") == path, (row[\"path\"], path)\n"
        "    assert row.get(\"escaped\", False) == (how == b\"escaped\"), row\n"
        "    assert len(row[\"time\"]) == 25 and row[\"time\"][10] == \"T\", row\n"
        "' " + lines.string() + " " + expected.string();
    EXPECT_EQ(std::system(check.c_str()), 0) << run.Out();
  }
}

// A folder "x->" holding "y", renamed to "z": the plain row has one arrow,
// the one between the two paths; JSON gives both paths as they are.
TEST_F(DirmonLogTest, ArrowInANameLeavesARenameRowReadableOneWay) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "plain");
    const fs::path dir = m_watched / (json ? "j" : "p");
    fs::create_directories(dir / "x->" / "y->");
    LogRun run(json ? std::vector<std::string>{"--json", dir.string()} : std::vector<std::string>{dir.string()},
               m_data);
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    fs::rename(dir / "x->", dir / "z");
    run.Signal(SIGTERM);
    ASSERT_EQ(run.Finish(), 0) << run.Err();
    if (!json) {
      EXPECT_EQ(run.RowsWithoutTime(),
                std::vector<std::string>{"文件被重命名," + dir.string() + "/x-\\x3E->" + dir.string() + "/z"});
    } else {
      EXPECT_NE(run.Out().find("\"old\":\"" + dir.string() + "/x->\",\"new\":\"" + dir.string() + "/z\""),
                std::string::npos)
          << run.Out();
    }
  }
}

TEST_F(DirmonLogTest, FlushWritesLinesWhileRunningAndSigintStops) {
  LogRun run({"--flush", m_watched.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  fs::create_directory(m_watched / "one");
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("one") + "\n")) << run.Out();
  fs::create_directory(m_watched / "two");
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  EXPECT_EQ(run.RowsWithoutTime(),
            (std::vector<std::string>{"文件被创建," + W("one"), "文件被创建," + W("two")}));
}

TEST_F(DirmonLogTest, WithoutFlushAPipeGetsHeldRowsOnceTheWatchIsIdle) {
  // Block-buffered output still reaches the reader while the program runs:
  // a single row, and the last rows of a burst longer than one block.
  LogRun run({m_watched.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  fs::create_directory(m_watched / "single");
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("single") + "\n", 5s)) << run.Out();
  constexpr int kBurst = 3000;
  for (int i = 0; i < kBurst; ++i) std::ofstream(m_watched / ("burst" + std::to_string(i))).close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("burst" + std::to_string(kBurst - 1)) + "\n", 5s))
      << run.Out().size() << " bytes";
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  const std::vector<std::string> rows = run.RowsWithoutTime();
  ASSERT_EQ(rows.size(), static_cast<size_t>(kBurst) + 1);
  EXPECT_EQ(rows.front(), "文件被创建," + W("single"));
}

TEST_F(DirmonLogTest, SwitchesAndFilterListOfTheDataDirectoryApply) {
  {
    LogRun first({m_watched.string()}, m_data);  // creates the data files
    ASSERT_TRUE(first.WaitForError("ready\n")) << first.Err();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Finish(), 0);
  }
  dirmon::SetDataDirectory(m_data.string());
  SaveMonitorOptions(/*created=*/true, /*modified=*/false, /*deleted=*/true, /*renamed=*/true);
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kFilterField, dirmon::Utf8ToCp936(W("hidden/"))));
  CloseStore();
  fs::create_directory(m_watched / "hidden");
  std::ofstream(m_watched / "shown").close();

  LogRun run({m_watched.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  fs::create_directory(m_watched / "hidden/a");                         // filtered directory
  fs::last_write_time(m_watched / "shown", fs::file_time_type::clock::now() - 1h);  // modified: off
  fs::remove(m_watched / "shown");
  fs::create_directory(m_watched / "hidden2");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  EXPECT_EQ(run.RowsWithoutTime(),
            (std::vector<std::string>{"文件被删除," + W("shown"), "文件被创建," + W("hidden2")}));
}

TEST_F(DirmonLogTest, ChangesHiddenByLostEventsComeBackMarkedUnderTheSameSwitchesAndFilters) {
  {
    LogRun first({m_watched.string()}, m_data);  // creates the data files
    ASSERT_TRUE(first.WaitForError("ready\n")) << first.Err();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Finish(), 0);
  }
  dirmon::SetDataDirectory(m_data.string());
  SaveMonitorOptions(/*created=*/false, /*modified=*/true, /*deleted=*/true, /*renamed=*/true);
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  ASSERT_TRUE(AddBlankRecord());
  ASSERT_TRUE(WriteField(kFilterField, dirmon::Utf8ToCp936(W("hidden/"))));
  CloseStore();
  fs::create_directories(m_watched / "hidden");
  fs::create_directories(m_watched / "flood");
  for (const char* name : {"gone", "hidden/gone", "moved"}) std::ofstream(m_watched / name).close();

  LogRun run({"--flush", "--backend", "inotify", m_watched.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  // A stopped process reads nothing: the kernel queue overflows.
  run.Signal(SIGSTOP);
  for (auto until = Clock::now() + kDeadline; Clock::now() < until;) {
    std::ifstream stat("/proc/" + std::to_string(run.Pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    if (all.find(") T ") != std::string::npos) break;
    std::this_thread::sleep_for(1ms);
  }
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  for (int i = 0; i < limit + 100; ++i) std::ofstream(m_watched / ("flood/f" + std::to_string(i))).close();
  fs::remove(m_watched / "gone");
  fs::remove(m_watched / "hidden/gone");
  fs::rename(m_watched / "moved", m_watched / "renamed");
  run.Signal(SIGCONT);
  ASSERT_TRUE(run.WaitForOutput(",文件被重命名（补）," + W("moved") + "->" + W("renamed") + "\n")) << run.Err();
  ASSERT_TRUE(run.WaitForOutput(",文件被删除（补）," + W("gone") + "\n"));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  std::vector<std::string> rows = run.RowsWithoutTime();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().rfind("事件丢失,", 0), 0u) << rows.front();  // creations are switched off
  rows.erase(rows.begin());
  // The flood's creations (live or found) are switched off; the deletion in
  // the filtered directory is hidden.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"文件被删除（补）," + W("gone"),
                                            "文件被重命名（补）," + W("moved") + "->" + W("renamed")}));
}

TEST_F(DirmonLogTest, RemovingTheWatchedDirectoryEndsTheRun) {
  LogRun run({m_watched.string()}, m_data);
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  fs::create_directory(m_watched / "last");
  fs::remove_all(m_watched);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  EXPECT_GT(run.Err().size(), std::string("ready\ndirmon-log: \n").size()) << "a reason";
  const std::vector<std::string> rows = run.RowsWithoutTime();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "文件被创建," + W("last"));
}

TEST_F(DirmonLogTest, DirectoryThatCannotBeWatchedExitsWithTheReason) {
  LogRun run({(m_base / "missing").string()}, m_data);
  EXPECT_EQ(run.Finish(), 1);
  EXPECT_NE(run.Err().find("无法监视该目录："), std::string::npos) << run.Err();
  EXPECT_GT(run.Err().size(), std::string("dirmon-log: 无法监视该目录：\n").size()) << "a reason";
  EXPECT_EQ(run.Out(), "");
}

TEST_F(DirmonLogTest, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* outHas;
    const char* errHas;
  } cases[] = {
      {{"--help"}, 0, "Usage: dirmon-log", ""},
      {{"-h"}, 0, "Usage: dirmon-log", ""},
      {{}, 2, "", "dirmon-log: 没有给出目录（见 --help）\n"},
      {{"a", "b"}, 2, "", "dirmon-log: 只能监视一个目录（见 --help）\n"},
      {{"--verbose", "a"}, 2, "", "dirmon-log: 未知的选项 --verbose（见 --help）\n"},
      {{"--backend", "poll", "a"}, 2, "", "dirmon-log: --backend 只接受 auto、inotify 或 fanotify（见 --help）\n"},
      {{""}, 2, "", "dirmon-log: 目录为空（见 --help）\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    LogRun run(c.args, m_data);
    EXPECT_EQ(run.Finish(), c.status);
    EXPECT_NE(run.Out().find(c.outHas), std::string::npos) << run.Out();
    EXPECT_NE(run.Err().find(c.errHas), std::string::npos) << run.Err();
  }
}

// Standard error speaks Chinese unless the locale prefers English, decided
// as the windows decide their language: LANGUAGE's list first, else the
// first of LC_ALL, LC_MESSAGES and LANG that is set; "C" and languages
// other than these two are passed over. The help stays as it is.
TEST_F(DirmonLogTest, StandardErrorSpeaksTheLanguageTheLocalePrefers) {
  const std::string missing = (m_base / "missing").string();
  const std::string chineseUsage = "dirmon-log: 未知的选项 --verbose（见 --help）\n";
  const std::string englishUsage = "dirmon-log: unknown option --verbose (see --help)\n";
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"no locale", {}, {"--verbose"}, 2, chineseUsage},
      {"English", {"LANG=en_US.UTF-8"}, {"--verbose"}, 2, englishUsage},
      {"Chinese", {"LANG=zh_CN.UTF-8"}, {"--verbose"}, 2, chineseUsage},
      {"C passed over", {"LANG=C.UTF-8"}, {"--verbose"}, 2, chineseUsage},
      {"LC_ALL before LANG", {"LC_ALL=zh_TW.UTF-8", "LANG=en_GB.UTF-8"}, {"--verbose"}, 2, chineseUsage},
      {"LC_MESSAGES before LANG", {"LC_MESSAGES=en_AU.UTF-8", "LANG=zh_CN.UTF-8"}, {"--verbose"}, 2, englishUsage},
      {"LANGUAGE before all", {"LANGUAGE=de:en", "LC_ALL=zh_CN.UTF-8"}, {"--verbose"}, 2, englishUsage},
      {"LANGUAGE's first of the two", {"LANGUAGE=zh_CN:en_US", "LANG=en_US.UTF-8"}, {"--verbose"}, 2, chineseUsage},
      {"a reason from the watch", {"LANG=en_US.UTF-8"}, {missing}, 1,
       "dirmon-log: cannot watch the directory: The directory does not exist\n"},
      {"the same in Chinese", {}, {missing}, 1, "dirmon-log: 无法监视该目录：目录不存在\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRun run(c.args, m_data, {}, {}, c.environment);
    EXPECT_EQ(run.Finish(), c.status);
    EXPECT_EQ(run.Err(), c.err);
  }
  LogRun chinese({"--help"}, m_data);
  LogRun english({"--help"}, m_data, {}, {}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(chinese.Finish(), 0);
  EXPECT_EQ(english.Finish(), 0);
  EXPECT_EQ(english.Out(), chinese.Out());
  EXPECT_EQ(chinese.Out().rfind("Usage: dirmon-log [--flush]", 0), 0u) << chinese.Out();
}

TEST_F(DirmonLogTest, OnlyADirectoryIsWatchedAndALinkToOneIsFollowed) {
  std::ofstream(m_base / "plain").close();
  fs::create_directory_symlink(m_watched, m_base / "link");
  const struct {
    const char* name;
    int status;
    const char* reason;
  } cases[] = {
      {"plain", 1, "dirmon-log: 无法监视该目录：不是目录\n"},
      {"missing", 1, "dirmon-log: 无法监视该目录：目录不存在\n"},
      {"link", 0, "ready\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (m_base / c.name).string();
    LogRun run({"--flush", path}, m_data);
    if (c.status == 0) {
      ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
      fs::create_directory(m_watched / "through-link");
      EXPECT_TRUE(run.WaitForOutput(",文件被创建," + path + "/through-link\n")) << run.Out();
      run.Signal(SIGTERM);
    }
    EXPECT_EQ(run.Finish(), c.status);
    EXPECT_EQ(run.Err(), c.reason);
  }
}

TEST_F(DirmonLogTest, EachUnwatchedDirectoryIsNamedOnStandardErrorAndWatchedOnceReadable) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  fs::create_directories(m_watched / "locked");
  fs::create_directories(m_watched / "open/also-locked");
  for (const char* dir : {"locked", "open/also-locked"}) {
    fs::permissions(m_watched / dir, fs::perms::none, fs::perm_options::replace);
  }
  LogRun run({"--flush", m_watched.string()}, m_data, {}, AsOrdinaryReader());
  ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
  const std::string lines = run.Err();
  for (const char* dir : {"locked", "open/also-locked"}) {
    EXPECT_NE(lines.find("dirmon-log: 未能监视：" + W(dir) + "（没有读取该目录的权限）\n"), std::string::npos) << lines;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;

  fs::permissions(m_watched / "locked", fs::perms::owner_all, fs::perm_options::replace);
  // Being watched takes the attribute change's event; a file made a moment
  // later is reported by the watch or by the listing that follows it.
  std::this_thread::sleep_for(50ms);
  std::ofstream(m_watched / "locked/now-seen").close();
  EXPECT_TRUE(run.WaitForOutput(",文件被创建," + W("locked/now-seen") + "\n")) << run.Out();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Finish(), 0) << run.Err();
  fs::permissions(m_watched / "open/also-locked", fs::perms::owner_all, fs::perm_options::replace);
}

// VmRSS of a process in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(DirmonLogTest, AReaderThatStopsReadingHoldsBoundedOutputAndCannotHoldTheProgram) {
  // Many files quickly: on a memory file system when there is one.
  const test_support::TemporaryDirectory flooded("dirmon-flood", test_support::FastTemporaryParent());
  constexpr int kFiles = 100000;
  for (bool resume : {true, false}) {
    SCOPED_TRACE(resume ? "the reader reads again" : "signalled while the reader stalls");
    const fs::path dir = flooded / (resume ? "resume" : "stall");
    fs::create_directories(dir);
    LogRun run({"--flush", dir.string()}, m_data, {}, {}, {"DIRMON_LOG_OUTPUT_LIMIT=262144"});
    ASSERT_TRUE(run.WaitForError("ready\n")) << run.Err();
    const long before = ResidentKiB(run.Pid());
    for (int i = 0; i < kFiles; ++i) {
      ::close(::open((dir / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    std::this_thread::sleep_for(500ms);  // let it take what it will
    const long after = ResidentKiB(run.Pid());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The rows of 100,000 events would take well over 20 MiB.
    EXPECT_LT(after - before, 12 * 1024) << before << " KiB before, " << after << " KiB after";
#else
    (void)before;
    (void)after;
#endif
    if (resume) {
      // What the kernel dropped meanwhile is said once output moves again,
      // after every row taken before it: tens of thousands of rows, which a
      // sanitizer build on a busy machine takes a while to write. When the
      // queues happened to hold the whole burst, nothing was lost and the
      // last creation's row comes instead.
      EXPECT_TRUE(run.WaitForOutputOf({",事件丢失," + dir.string() + "/\n",
                                       ",文件被创建," + (dir / ("f" + std::to_string(kFiles - 1))).string() + "\n"},
                                      120s));
      run.Signal(SIGTERM);
      EXPECT_EQ(run.Finish(), 0) << run.Err();
    } else {
      const auto signalled = Clock::now();
      run.Signal(SIGTERM);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      constexpr auto kEndBound = 1s;
#else
      constexpr auto kEndBound = 3s;  // a sanitizer build on a busy machine is slower to let go
#endif
      EXPECT_TRUE(run.EndsWithoutReading(kEndBound))
          << "still running " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count()
          << " ms after SIGTERM";
      EXPECT_EQ(run.Finish(), 1);
      EXPECT_TRUE(std::regex_search(run.Err(), std::regex("dirmon-log: [0-9]+ 行未能写出\n"))) << run.Err();
    }
  }
}

}  // namespace
