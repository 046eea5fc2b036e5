/*
 * Tests the slot codec: SlotPacker writes rename-style notification records into a NotifySlot,
 * ForEachRecord and ForEachEvent walk them back, and WideNameToText turns a little-endian UTF-16
 * name into bytes. The helpers let each case pack records through the real packer and compare the
 * decoded results as plain Event values. Slot keeps the buffer and its packer together, so records
 * added with Add are the ones Bytes later exposes.
 */
#include "watch/slot_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "watch/watch.h"

namespace dirmon {
namespace {

// One decoded event; name2 differs from name only for a merged rename pair, otherwise both hold
// the same name.
struct Event {
  int32_t action;
  std::u16string name;
  std::u16string name2;
  bool operator==(const Event&) const = default;
};

std::u16string FromBytes(std::span<const uint8_t> bytes) {
  std::u16string out;
  // Bytes are read as little-endian pairs, and a trailing odd byte is dropped because the loop
  // needs i + 1 in range.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i] | bytes[i + 1] << 8);
  return out;
}

std::vector<Event> Decode(std::span<const uint8_t> chain) {
  std::vector<Event> events;
  // The callback's two spans become the event's two names.
  ForEachEvent(chain, [&](int32_t action, std::span<const uint8_t> a, std::span<const uint8_t> b) {
    events.push_back({action, FromBytes(a), FromBytes(b)});
  });
  return events;
}

struct Slot {
  NotifySlot slot{};
  // slot is declared before packer, so the packer is built over an already constructed buffer.
  SlotPacker packer{reinterpret_cast<uint8_t*>(&slot), sizeof slot};
  Slot& Add(int32_t action, std::u16string_view name) {
    // Fits takes name lengths in UTF-16 units, so an oversized case fails here rather than being
    // packed.
    EXPECT_TRUE(packer.Fits({name.size()}));
    packer.Append(action, name);
    return *this;
  }
  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(&slot), sizeof slot};
  }
};

TEST(SlotPacker, WritesTheNotificationRecordLayout) {
  Slot s;
  s.Add(kActionRenamed, u"a.txt").Add(kActionRenamedNew, u"sub/b.txt");
  EXPECT_EQ(s.slot.NextEntryOffset, 24u);  // 12 + 10 name bytes, rounded up to 4
  EXPECT_EQ(s.slot.Action, kActionRenamed);
  EXPECT_EQ(s.slot.FileNameLength, 10u);
  EXPECT_EQ(s.slot.FileName[0], 'a');
  EXPECT_EQ(s.slot.FileName[1], 0);
  // The second record starts 24 bytes past the start of the slot, where the first link points.
  const uint8_t* second = reinterpret_cast<const uint8_t*>(&s.slot) + 24;
  // The link is read as a little-endian 32-bit value; zero marks the last record in the chain.
  EXPECT_EQ(second[0] | second[1] << 8 | second[2] << 16 | second[3] << 24, 0);  // last record
  // The action sits 4 bytes into the record, after its link.
  EXPECT_EQ(second[4], kActionRenamedNew);
  // 18 is the name length in bytes: the 9 units of "sub/b.txt" at 2 bytes each.
  EXPECT_EQ(second[8], 18);
  // The second name begins at FileName byte NextEntryOffset.
  EXPECT_EQ(s.slot.FileName[24], 's');
}

TEST(SlotPacker, KnowsWhenASlotIsFull) {
  NotifySlot slot{};
  SlotPacker packer(reinterpret_cast<uint8_t*>(&slot), sizeof slot);
  // 512 units is 1024 bytes, the whole name area of an empty slot; one more unit does not fit.
  EXPECT_TRUE(packer.Fits({512}));   // the first name may use all 1024 bytes
  EXPECT_FALSE(packer.Fits({513}));
  packer.Append(kActionAdded, std::u16string(100, u'x'));
  EXPECT_TRUE(packer.Fits({100, 100}));
  EXPECT_FALSE(packer.Fits({300, 300}));
}

TEST(ForEachEvent, TurnsRecordsIntoEvents) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::u16string>> records;
    std::vector<Event> events;
  };
  // Old-name (4) followed by new-name (5) merges into one rename; a lone 4 becomes a deletion (2)
  // and a lone 5 a creation (1). Only adjacent identical records collapse, and the reconstructed
  // flag is carried onto whatever action results.
  const Case cases[] = {
      {"one creation", {{1, u"a.txt"}}, {{1, u"a.txt", u"a.txt"}}},
      {"rename pair is one event", {{4, u"a.txt"}, {5, u"b.txt"}}, {{4, u"a.txt", u"b.txt"}}},
      {"new name alone is a creation", {{5, u"b.txt"}}, {{1, u"b.txt", u"b.txt"}}},
      {"old name alone is a deletion", {{4, u"a.txt"}, {3, u"c"}}, {{2, u"a.txt", u"a.txt"}, {3, u"c", u"c"}}},
      {"every record is reported",
       {{1, u"x.txt"}, {3, u"x.txt"}, {3, u"b.txt"}},
       {{1, u"x.txt", u"x.txt"}, {3, u"x.txt", u"x.txt"}, {3, u"b.txt", u"b.txt"}}},
      {"identical consecutive records are one",
       {{3, u"x"}, {3, u"x"}, {3, u"x"}, {3, u"y"}, {3, u"x"}},
       {{3, u"x", u"x"}, {3, u"y", u"y"}, {3, u"x", u"x"}}},
      {"events lost carries no name", {{kActionEventsLost, u""}}, {{kActionEventsLost, u"", u""}}},
      {"subdirectory names keep their separators", {{2, u"sub/deep/c.txt"}}, {{2, u"sub/deep/c.txt", u"sub/deep/c.txt"}}},
      {"reconstructed records keep their flag",
       {{1 | kActionReconstructed, u"a"}, {2 | kActionReconstructed, u"b"}, {3 | kActionReconstructed, u"c"}, {3, u"c"}},
       {{1 | kActionReconstructed, u"a", u"a"},
        {2 | kActionReconstructed, u"b", u"b"},
        {3 | kActionReconstructed, u"c", u"c"},
        {3, u"c", u"c"}}},
      {"a reconstructed rename pair is one reconstructed rename",
       {{4 | kActionReconstructed, u"a"}, {5 | kActionReconstructed, u"b"}},
       {{4 | kActionReconstructed, u"a", u"b"}}},
      {"reconstructed halves alone keep their flag",
       {{4 | kActionReconstructed, u"a"}, {5, u"b"}, {5 | kActionReconstructed, u"c"}},
       {{2 | kActionReconstructed, u"a", u"a"}, {1, u"b", u"b"}, {1 | kActionReconstructed, u"c", u"c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case packs into a fresh slot, so no record leaks from the previous case.
    Slot s;
    for (const auto& [action, name] : c.records) s.Add(action, name);
    EXPECT_EQ(Decode(s.Bytes()), c.events);
  }
}

TEST(ForEachRecord, SurvivesBrokenChains) {
  // A link into the record's own head, or past the end, ends the walk; a name
  // never reaches beyond the chain, whatever an earlier read left behind.
  NotifySlot slot{};
  std::memset(slot.FileName, 'z', sizeof slot.FileName);
  // An offset of 4 points inside the first record's own 12-byte head.
  slot.NextEntryOffset = 4;
  slot.Action = 1;
  slot.FileNameLength = 2;
  int records = 0;
  ForEachRecord({reinterpret_cast<const uint8_t*>(&slot), sizeof slot},
                [&](int32_t, std::span<const uint8_t> name) {
                  ++records;
                  EXPECT_EQ(name.size(), 2u);
                });
  EXPECT_EQ(records, 1);

  slot.NextEntryOffset = 0;
  // A length of 5000 bytes is cut to the 1024 bytes the slot actually holds.
  slot.FileNameLength = 5000;
  ForEachRecord({reinterpret_cast<const uint8_t*>(&slot), sizeof slot},
                [&](int32_t, std::span<const uint8_t> name) { EXPECT_EQ(name.size(), 1024u); });

  // The slot's last 4 bytes cannot hold a second 12-byte head.
  slot.NextEntryOffset = 1032;  // second head would cross the end
  slot.FileNameLength = 2;
  records = 0;
  ForEachRecord({reinterpret_cast<const uint8_t*>(&slot), sizeof slot},
                [&](int32_t, std::span<const uint8_t>) { ++records; });
  EXPECT_EQ(records, 1);
}

TEST(WideNameToText, GivesBackTheNamesBytes) {
  const uint8_t chinese[] = {0x2D, 0x4E, 0x87, 0x65};  // 中文
  EXPECT_EQ(WideNameToText(chinese, sizeof chinese), "中文");
  // With 3 bytes only the first unit is complete.
  EXPECT_EQ(WideNameToText(chinese, 3), "中");  // an odd byte is dropped
  EXPECT_EQ(WideNameToText(nullptr, 0), "");
  const uint8_t decomposed[] = {'e', 0, 0x01, 0x03};  // e + U+0301 stays as it is on disk
  EXPECT_EQ(WideNameToText(decomposed, sizeof decomposed), "e\xCC\x81");
  const uint8_t emoji[] = {0x3D, 0xD8, 0x00, 0xDE};  // U+1F600 as a surrogate pair
  EXPECT_EQ(WideNameToText(emoji, sizeof emoji), "\xF0\x9F\x98\x80");
  // The unit 0xDCFF is a lone low surrogate; it comes back as the raw byte 0xFF rather than as a
  // UTF-8 encoding.
  const uint8_t byte[] = {'a', 0, 0xFF, 0xDC};  // the byte 0xFF, which is not UTF-8
  EXPECT_EQ(WideNameToText(byte, sizeof byte), "a\xFF");
}

}  // namespace
}  // namespace dirmon
