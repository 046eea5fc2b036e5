/*
 * Checks the program's start and end against its shared globals. StartProgram allocates the notify
 * ring, the event lock and the filter text, zeroes the switches and counters, and enters the
 * directory that holds the executable. EndProgram stops a running watch, clears the directory
 * handle and releases the allocations, and may be called again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <type_traits>
#include <unistd.h>

#include "base/globals.h"
#include "app/program.h"
#include "base/run_directory.h"
#include "base/notify_ring.h"
#include "watch/watch.h"

using namespace dirmon;

namespace {

TEST(ProgramShell, GlobalsStartAtTheirInitialValues) {
  dirmon::StartProgram();
  ASSERT_NE(NotifyRing, nullptr);
  ASSERT_NE(EventLock, nullptr);
  ASSERT_NE(FilterText, nullptr);
  EXPECT_TRUE(WatchedDir.empty());
  EXPECT_EQ(DirHandle, 0);
  EXPECT_EQ(*FilterText->Load(), "");
  for (auto* sw : {&ShowCreated, &ShowDeleted, &ShowModified, &ShowRenamed}) EXPECT_EQ(sw->load(), 0);
  EXPECT_EQ(RowCursor.load(), 0);
  EXPECT_EQ(LastFilterRow, 0);
  for (int i = 0; i < kRingSlots; ++i) {
    const NotifySlot& slot = NotifyRing[i];
    // OR-ing the two fields lets one assertion catch either one being nonzero.
    ASSERT_EQ(slot.NextEntryOffset | slot.FileNameLength, 0u);
    ASSERT_EQ(slot.Action, 0);
    for (uint8_t b : slot.FileName) ASSERT_EQ(b, 0);
  }
  dirmon::EndProgram();
  EXPECT_EQ(NotifyRing, nullptr);
  EXPECT_EQ(EventLock, nullptr);
  dirmon::EndProgram();  // a second end is harmless
}

TEST(ProgramShell, StartUpEntersTheProgramDirectory) {
  dirmon::StartProgram();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::path(dirmon::RunDirectory()));
  EXPECT_EQ(std::filesystem::path(dirmon::RunDirectory()),
            std::filesystem::read_symlink("/proc/self/exe").parent_path());
  dirmon::EndProgram();
}

TEST(ProgramShell, EndingTheProgramEndsARunningWatch) {
  char pattern[] = "/tmp/dirmon-shell-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  dirmon::StartProgram();
  std::atomic<int> events{0};
  ASSERT_TRUE(StartWatch(pattern, [&](const Change&) { ++events; }));
  // Two hundred files keep events in flight when EndProgram runs, so it has to stop the watch
  // while it is still busy.
  for (int i = 0; i < 200; ++i) {
    std::ofstream(std::string(pattern) + "/f" + std::to_string(i)).close();
  }
  dirmon::EndProgram();  // joins the watch's threads before releasing anything
  EXPECT_EQ(DirHandle, 0);
  EXPECT_EQ(NotifyRing, nullptr);
  // An event counted after EndProgram returned would mean a watch thread outlived it, so a file
  // made now must leave the count unchanged.
  const int seen = events.load();
  std::ofstream(std::string(pattern) + "/after").close();
  EXPECT_EQ(events.load(), seen);
  std::filesystem::remove_all(pattern);
}

TEST(ProgramShell, LockIsNotCopyable) {
  // These checks run at compile time: copying or assigning a 许可证类 must not compile, while one
  // Enter followed by Leave must still work.
  static_assert(!std::is_copy_constructible_v<许可证类>);
  static_assert(!std::is_copy_assignable_v<许可证类>);
  许可证类 lock;
  lock.Enter();
  lock.Leave();
}

}  // namespace
