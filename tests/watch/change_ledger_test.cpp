// What the inotify tree tells when a listing, a rescan and the kernel's own
// events speak of the same change.
#include "watch/change_ledger.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/events.h"
#include "watch/inotify_tree.h"

namespace dirmon {
namespace {

class Told : public ChangeOut {
 public:
  void Record(int32_t action, std::string_view relative, const ChangeProcess* = nullptr) override {
    rows.push_back(std::to_string(action) + " " + std::string(relative));
  }
  void Rename(std::string_view oldRelative, std::string_view newRelative, int32_t flags, const ChangeProcess* = nullptr) override {
    rows.push_back("rename" + std::string(flags != 0 ? "+" : "") + " " + std::string(oldRelative) + " " +
                   std::string(newRelative));
  }
  void EventsLost() override { rows.push_back("lost"); }
  std::vector<std::string> rows;
};

class ChangeLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override { ::close(m_fd); }

  int m_fd = -1;
  Told m_told;
  // Events before this offset were queued before what was listed or found.
  static constexpr uint64_t kListed = 1000;
  static constexpr uint64_t kBefore = kListed - 32;
  static constexpr uint64_t kAfter = kListed + 32;
};

constexpr int32_t kReAdded = kActionAdded | kActionReconstructed;
constexpr int32_t kReRemoved = kActionRemoved | kActionReconstructed;

TEST_F(ChangeLedgerTest, AListedEntryIsToldOnceWhateverItsEventsSay) {
  ChangeLedger ledger(m_fd, m_told);
  ledger.SetStreamEnd(kListed);
  ledger.TellListed(kActionAdded, "made");
  ledger.TellListed(kActionModified, "written");
  // The creation the listing saw; a second one is another file.
  EXPECT_FALSE(ledger.TellCreated("made", kBefore));
  EXPECT_TRUE(ledger.TellCreated("made", kAfter));
  // A write queued before the listing ended, and the one whose data came
  // after its times, are what the listing told; the next one is new.
  ledger.TellModified("written", kBefore);
  ledger.TellModified("written", kAfter);
  ledger.TellModified("written", kAfter + 32);
  EXPECT_EQ(m_told.rows, (std::vector<std::string>{"1 made", "3 written", "1 made", "3 written"}));
}

TEST_F(ChangeLedgerTest, AHeldFindingGoesBeforeALiveEventOfItsPathAndIsNotToldAgain) {
  ChangeLedger ledger(m_fd, m_told);
  ledger.SetStreamEnd(kListed);
  ledger.Hold(kActionRemoved, "a");
  ledger.Hold(kActionAdded, "b");
  EXPECT_TRUE(ledger.TellCreated("a", kAfter));
  EXPECT_FALSE(ledger.StillHeld(0));
  EXPECT_TRUE(ledger.StillHeld(1));
  // The kernel's own event, queued before the rescan found the same
  // change, is not told again.
  ledger.Hold(kActionRemoved, "gone");
  ledger.TellRemoved("gone", kBefore);
  EXPECT_EQ(m_told.rows,
            (std::vector<std::string>{std::to_string(kReRemoved) + " a", "1 a", std::to_string(kReRemoved) + " gone"}));
  ledger.ReleaseHeld();
  ledger.TellReconstructed(kActionAdded, "b");
  EXPECT_EQ(m_told.rows.back(), std::to_string(kReAdded) + " b");
}

// A rename the kernel reports while the rescan's findings are held: each
// half is told once, as the live rename where it can be.
TEST_F(ChangeLedgerTest, ALiveRenameTellsWhatTheRescanDidNotFind) {
  struct Case {
    const char* name;
    bool oldFound, newFound;
    std::vector<std::string> rows;
  } cases[] = {
      {"neither", false, false, {"rename o n"}},
      {"both", true, true, {}},
      {"old, held", true, false, {"rename o n"}},
      {"new, held", false, true, {"rename o n"}},
  };
  for (const Case& c : cases) {
    Told told;
    ChangeLedger ledger(m_fd, told);
    ledger.SetStreamEnd(kListed);
    if (c.oldFound) ledger.Hold(kActionRemoved, "o");
    if (c.newFound) ledger.Hold(kActionAdded, "n");
    ledger.TellRenamed("o", "n", kBefore);
    EXPECT_EQ(told.rows, c.rows) << c.name;
    // A half told live is taken back from the findings; with both found,
    // the findings tell it.
    if (c.oldFound) {
      EXPECT_EQ(ledger.StillHeld(0), c.newFound) << c.name;
    }
  }
  // The old name's finding told already (an event of its path came
  // first): what is left is the new name.
  ChangeLedger ledger(m_fd, m_told);
  ledger.SetStreamEnd(kListed);
  ledger.Hold(kActionRemoved, "o");
  ledger.TellModified("o", kBefore);
  ledger.TellRenamed("o", "n", kBefore + 16);
  EXPECT_EQ(m_told.rows, (std::vector<std::string>{std::to_string(kReRemoved) + " o", "1 n"}));
}

TEST_F(ChangeLedgerTest, ANewNameHalfIsUsedOnce) {
  ChangeLedger ledger(m_fd, m_told);
  EXPECT_FALSE(ledger.MoveTargetUsed(64));
  ledger.UseMoveTarget(64);
  EXPECT_FALSE(ledger.MoveTargetUsed(32));
  EXPECT_TRUE(ledger.MoveTargetUsed(64));
  EXPECT_FALSE(ledger.MoveTargetUsed(64));
}

}  // namespace
}  // namespace dirmon
