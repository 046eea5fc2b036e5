#include "settings/data_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/run_directory.h"
#include "settings_test_support.h"

namespace {

using dirmon::DataDirectoryFor;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(DataDirectory, AWritableProgramDirectoryHoldsTheData) {
  settings_test::TempDir dir;
  EXPECT_EQ(DataDirectoryFor(dir.path()), dir.path());
  EXPECT_EQ(dirmon::DataDirectory(), dirmon::RunDirectory()) << "the test's own folder is writable";
}

TEST(DataDirectory, OtherwiseTheUserConfigurationDirectory) {
  settings_test::TempDir home;
  settings_test::TempDir config;
  const std::string unwritable = home.File("not-there");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
    EXPECT_EQ(DataDirectoryFor(unwritable), config.path() + "/dirmon");
    EXPECT_TRUE(std::filesystem::is_directory(config.path() + "/dirmon"));
  }
  for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    SCOPED_TRACE(xdgValue == nullptr ? "unset" : xdgValue);
    ScopedEnv xdg("XDG_CONFIG_HOME", xdgValue);
    ScopedEnv homeVar("HOME", home.path().c_str());
    EXPECT_EQ(DataDirectoryFor(unwritable), home.path() + "/.config/dirmon");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/.config/dirmon"));
  }
}

// A program directory that is not the user's own folder never holds the data,
// even when the user could write there (root can write everywhere).
TEST(DataDirectory, InstalledProgramsKeepTheirDataInTheUserConfigurationDirectory) {
  settings_test::TempDir root;
  settings_test::TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  const std::string expected = config.path() + "/dirmon";

  // An installation's bin folder, recognised by its documentation folder.
  const std::string installedBin = root.File("prefix/bin");
  std::filesystem::create_directories(installedBin);
  std::filesystem::create_directories(root.File("prefix/share/doc/dirmon"));
  // The same layout without dirmon's documentation is just a folder.
  const std::string plainBin = root.File("other/bin");
  std::filesystem::create_directories(plainBin);

  struct Case {
    std::string dir;
    std::string expected;
  };
  const Case cases[] = {
      {installedBin, expected},
      {"/usr/bin", expected},
      {"/usr/local/bin", expected},
      {"/opt", expected},
      {"/bin", expected},
      {plainBin, plainBin},
      {root.path(), root.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(DataDirectoryFor(c.dir), c.expected);
  }

  // Not even when the configuration directory cannot be made: writes then
  // fail rather than land beside the program.
  settings_test::WriteBytes(config.File("file"), "");
  ScopedEnv blocked("XDG_CONFIG_HOME", config.File("file").c_str());
  EXPECT_EQ(DataDirectoryFor(installedBin), config.File("file") + "/dirmon");
  EXPECT_EQ(DataDirectoryFor("/usr/bin"), config.File("file") + "/dirmon");
}

// A folder that belongs to someone else is not the user's own, writable or
// not. Only root can hand a folder to another user here.
TEST(DataDirectory, AFolderOwnedByAnotherUserIsNotTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  settings_test::TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  settings_test::TempDir dir;
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(DataDirectoryFor(dir.path()), config.path() + "/dirmon");
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
  EXPECT_EQ(DataDirectoryFor(dir.path()), dir.path());
}

TEST(DataDirectory, TestsCanPointItElsewhere) {
  dirmon::SetDataDirectory("/some/where");
  EXPECT_EQ(dirmon::DataDirectory(), "/some/where");
  dirmon::SetDataDirectory("");
  EXPECT_EQ(dirmon::DataDirectory(), DataDirectoryFor(dirmon::RunDirectory()));
}

}  // namespace
