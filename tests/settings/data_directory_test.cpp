#include "settings/data_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

TEST(DataDirectory, TestsCanPointItElsewhere) {
  dirmon::SetDataDirectoryForTesting("/some/where");
  EXPECT_EQ(dirmon::DataDirectory(), "/some/where");
  dirmon::SetDataDirectoryForTesting("");
  EXPECT_EQ(dirmon::DataDirectory(), DataDirectoryFor(dirmon::RunDirectory()));
}

}  // namespace
