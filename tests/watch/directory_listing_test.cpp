// The listing a directory is compared with after lost events.
#include "watch/directory_listing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dirmon {
namespace {

EntryFacts File(uint64_t inode, int64_t size = 0, int64_t modified = 0, int64_t changed = 0) {
  return {inode, size, modified, changed, EntryType::File};
}

std::map<std::string, EntryFacts> Contents(const DirectoryListing& listing) {
  std::map<std::string, EntryFacts> contents;
  listing.ForEach([&](std::string_view name, const EntryFacts& facts) {
    EXPECT_TRUE(contents.emplace(std::string(name), facts).second) << name;
  });
  return contents;
}

// Random puts, replacements and erases across the size where the index
// starts, checked after every step against a plain map: lookups, the whole
// contents, and that erasing keeps every other entry findable.
TEST(DirectoryListingTest, KeepsWhatAMapWouldThroughGrowthAndErasure) {
  std::mt19937 random(12345);
  DirectoryListing listing;
  std::map<std::string, EntryFacts> model;
  for (int step = 0; step < 20000; ++step) {
    // Few names at first, then many: both the scan and the index.
    const int range = step < 2000 ? 24 : 3000;
    const std::string name = "n" + std::to_string(random() % range) + std::string(random() % 3, '\xff');
    if (random() % 3 == 0) {
      EXPECT_EQ(listing.Erase(name), model.erase(name) == 1) << step;
    } else {
      const EntryFacts facts = File(random(), random() % 100);
      listing.Put(name, facts);
      model[name] = facts;
    }
    ASSERT_EQ(listing.Size(), model.size()) << step;
    ASSERT_EQ(listing.Find(name), model.count(name) ? std::optional(model[name]) : std::nullopt) << step;
    if (step % 997 == 0) {
      ASSERT_EQ(Contents(listing), model) << step;
    }
  }
  ASSERT_EQ(Contents(listing), model);
  for (const auto& [name, facts] : model) ASSERT_TRUE(listing.Erase(name)) << name;
  EXPECT_EQ(listing.Size(), 0u);
  EXPECT_EQ(listing.MemoryBytes(), 0u);
}

// What a listing costs beside its names: 40 bytes an entry in a small
// directory; in a large one the index adds at most 11 more.
TEST(DirectoryListingTest, AnEntryCostsFortyBytesBesideItsNamePlusTheIndexOfALargeDirectory) {
  const auto bytesPerEntry = [](int entries) {
    DirectoryListing listing;
    size_t names = 0;
    for (int i = 0; i < entries; ++i) {
      const std::string name = "file" + std::to_string(i);
      listing.Put(name, File(i));
      names += name.size();
    }
    listing.Trim();
    return static_cast<double>(listing.MemoryBytes() - names) / entries;
  };
  EXPECT_EQ(bytesPerEntry(10), 40.0);
  for (int entries : {17, 1000, 100000, 130000}) {
    const double bytes = bytesPerEntry(entries);
    RecordProperty("bytes_per_entry_beside_names_" + std::to_string(entries), std::to_string(bytes));
    EXPECT_LE(bytes, 40.0 + 11.0) << entries;
  }
}

}  // namespace
}  // namespace dirmon
