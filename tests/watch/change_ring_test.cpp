// The ring of one run on its own slots: every change reaches the routine in
// order, with the root before its names and the process it was recorded
// with, however often the ring wraps and whatever does not fit in a slot.
#include "watch/change_ring.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/globals.h"

namespace dirmon {
namespace {

struct Seen {
  int32_t action;
  std::string path1;
  std::string path2;
  std::optional<ChangeProcess> process;
  bool operator==(const Seen&) const = default;
};

class ChangeRingTest : public ::testing::Test {
 protected:
  void SetUp() override { InitGlobals(); }
  void TearDown() override { FreeGlobals(); }

  // Runs `produce` against a ring of its own slots with root "/r/" while a
  // dispatcher reports, and returns what the routine was called with.
  template <typename Produce>
  std::vector<Seen> Run(Produce produce) {
    std::vector<Seen> seen;
    const EventRoutine routine = [&seen](const Change& change) {
      seen.push_back({change.action, std::string(change.path1), std::string(change.path2),
                      change.process ? std::optional(*change.process) : std::nullopt});
    };
    std::vector<NotifySlot> slots(kRingSlots);
    ChangeRing ring(slots.data(), "/r/", routine);
    std::thread dispatcher(&ChangeRing::Dispatch, &ring);
    produce(ring);
    ring.EndOfRead();
    ring.ProducerDone();
    dispatcher.join();
    return seen;
  }
};

TEST_F(ChangeRingTest, EveryChangeArrivesInOrderWithItsOwnProcess) {
  const ChangeProcess vi{42, "vi", "/usr/bin/vi"};
  const ChangeProcess mv{7, "mv", "/usr/bin/mv"};
  const std::string deep = std::string(1500, 'd') + "/名字";  // longer than a slot holds
  std::vector<Seen> expected;
  const std::vector<Seen> seen = Run([&](ChangeRing& ring) {
    // One slot per read, three times round the ring: a process must stay
    // with its own slot's records when the slots are used again.
    for (int i = 0; i < 3 * kRingSlots; ++i) {
      const std::string name = "f" + std::to_string(i);
      const ChangeProcess* process = i % 3 == 0 ? &vi : i % 3 == 1 ? &mv : nullptr;
      ring.Record(kActionAdded, name, process);
      expected.push_back({kActionAdded, "/r/" + name, "/r/" + name,
                          process ? std::optional(*process) : std::nullopt});
      if (i % 500 == 0) {
        // Several records in one slot, each with its own process.
        ring.Rename("a", "b", 0, &mv);
        ring.Record(kActionModified, "b");
        ring.Record(kActionModified | kActionReconstructed, deep, &vi);
        expected.push_back({kActionRenamed, "/r/a", "/r/b", mv});
        expected.push_back({kActionModified, "/r/b", "/r/b", std::nullopt});
        expected.push_back({kActionModified | kActionReconstructed, "/r/" + deep, "/r/" + deep, vi});
      }
      ring.EndOfRead();
    }
    // The same record again within a read is one change, the first one's.
    ring.Record(kActionModified, "same", &vi);
    ring.Record(kActionModified, "same", &mv);
    ring.EventsLost();
    expected.push_back({kActionModified, "/r/same", "/r/same", vi});
    expected.push_back({kActionEventsLost, "/r/", "/r/", std::nullopt});
  });
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i], expected[i]) << "change " << i << ": " << seen[i].path1.substr(0, 40);
  }
}

}  // namespace
}  // namespace dirmon
