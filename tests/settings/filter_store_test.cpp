#include "settings/filter_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_import.h"
#include "settings/filter_list.h"
#include "filter_text_cases.h"
#include "settings_test_support.h"

using namespace dirmon;

namespace {

using settings_test::BuildStore;
using settings_test::FilterRecord;
using settings_test::kDot;
using settings_test::kShield;
using settings_test::ReadBytes;
using settings_test::StoreShape;
using settings_test::WriteBytes;

class FilterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitGlobals();
    FilterText->Store("");
    dirmon::SetDataDirectory(m_dir.path());
  }
  void TearDown() override {
    CloseAllStores();
    dirmon::SetDataDirectory("");
    FreeGlobals();
  }

  void WriteEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      records.push_back(FilterRecord(static_cast<int32_t>(50 + i), entries[i]));
    }
    WriteBytes(m_dir.File("list.edb"), BuildStore(StoreShape{}, records));
  }

  settings_test::TempDir m_dir;
};

TEST_F(FilterStoreTest, EmptyStoreImageIsTheEmptyFilterStore) {
  // The image as the layout describes it, byte by byte.
  std::string expected = BuildStore(StoreShape{});
  ASSERT_EQ(expected.size(), 188u);
  EXPECT_EQ(std::string(EmptyStoreImage.begin(), EmptyStoreImage.end()), expected);
  EXPECT_EQ(expected.substr(116, 4), "\xC6\xC1\xB1\xCE");
  EXPECT_EQ(FilterStorePath(), m_dir.path() + "/list.edb");
}

TEST_F(FilterStoreTest, EnsureFilterStoreWritesTheImageOnlyWhereNothingIs) {
  EnsureFilterStore();
  EXPECT_EQ(ReadBytes(FilterStorePath()), BuildStore(StoreShape{}));
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"});

  WriteEntries({"/a/"});
  const std::string stored = ReadBytes(FilterStorePath());
  EnsureFilterStore();
  EXPECT_EQ(ReadBytes(FilterStorePath()), stored);

  // Anything under the name counts as a store, even when it cannot be one.
  const std::string path = FilterStorePath();
  std::filesystem::remove(path);
  WriteBytes(path, "");
  EnsureFilterStore();
  EXPECT_EQ(ReadBytes(path), "");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EnsureFilterStore();
  EXPECT_TRUE(std::filesystem::is_empty(path));

  std::filesystem::remove(path);
  std::filesystem::create_symlink("nowhere.edb", path);
  EnsureFilterStore();
  EXPECT_EQ(m_dir.Names(), std::vector<std::string>{"list.edb"});
}

TEST_F(FilterStoreTest, LoadFilterTextAppendsEveryEntryWithItsSeparator) {
  for (const settings_test::FilterTextCase& c : settings_test::FilterTextCases()) {
    SCOPED_TRACE(c.what);
    WriteEntries(c.entries);
    FilterText->Store("");
    EXPECT_TRUE(LoadFilterText());
    EXPECT_EQ(*FilterText->Load(), c.text);
    EXPECT_EQ(RecordCount(), 0) << "the store is closed again";
  }
  WriteEntries({"/x/"});
  FilterText->Store("/old/" + kDot);
  ASSERT_TRUE(LoadFilterText());
  EXPECT_EQ(*FilterText->Load(), "/old/" + kDot + "/x/" + kDot);
  ASSERT_TRUE(OpenStore(FilterStorePath())) << "nothing keeps the store open";
}

TEST_F(FilterStoreTest, FailedLoadLeavesFilterTextAndOtherStoresAlone) {
  WriteBytes(FilterStorePath(), "");
  FilterText->Store("/old/" + kDot);
  EXPECT_FALSE(LoadFilterText());
  EXPECT_EQ(*FilterText->Load(), "/old/" + kDot);
  EXPECT_EQ(ReadBytes(FilterStorePath()), "");

  // The settings window holds the store open: a load meanwhile fails and
  // leaves the window's store open and current.
  WriteEntries({"/a/"});
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  GoToRecord(1);
  EXPECT_FALSE(LoadFilterText());
  EXPECT_EQ(RecordCount(), 1);
  EXPECT_EQ(ReadField(kShield), "/a/");
}

TEST_F(FilterStoreTest, FilterTextFollowsTheStore) {
  WriteEntries({"/a/", "/b/", "/c/"});
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  GoToRecord(2);
  MarkDeleted();
  PurgeDeleted();
  AddBlankRecord();
  WriteField(kShield, std::string(600, 'y'));
  std::string text;
  dirmon::ReadFilterEntries(nullptr, &text);
  EXPECT_EQ(text, "/a/" + kDot + "/c/" + kDot + std::string(512, 'y') + kDot);
  EXPECT_EQ(RecordNumber(), RecordCount() + 1);

  // An import appends its lines whole, and an empty line as "⊙" alone.
  WriteBytes(m_dir.File("in.txt"), std::string(600, 'z') + "\r\n\r\n");
  FilterText->Store(text);
  dirmon::FilterImport import(m_dir.File("in.txt"), true);
  std::vector<dirmon::FilterEntry> added;
  EXPECT_EQ(import.Step({}, &added), dirmon::FilterImport::Result::Done);
  EXPECT_EQ(*FilterText->Load(), "/a/" + kDot + "/c/" + kDot + std::string(512, 'y') + kDot +
                                     std::string(600, 'z') + kDot + kDot);
  CloseStore();
  text.clear();
  dirmon::ReadFilterEntries(nullptr, &text);
  EXPECT_EQ(text, "") << "without a store";
}

// The window thread replaces FilterText while event threads search it. Each
// reader must see one whole text, old or new, that stays unchanged for as
// long as the reader holds it.
TEST_F(FilterStoreTest, ReadersKeepAWholeTextWhileItIsReplaced) {
  WriteEntries({"/one/", "/two/"});
  const std::string stored = "/one/" + kDot + "/two/" + kDot;
  ASSERT_TRUE(OpenStore(FilterStorePath()));
  // The window's two ways of replacing FilterText: rebuilt from the store
  // ("刷新"), or extended by entries at its end (an import).
  auto rebuild = [] {
    std::string text;
    dirmon::ReadFilterEntries(nullptr, &text);
    FilterText->Store(std::move(text));
  };
  auto append = [](const std::string& entry) { FilterText->Store(*FilterText->Load() + entry + kDot); };
  rebuild();

  // Every text the writer makes is the stored text followed by copies of
  // one entry, so a reader can check that what it holds is whole.
  auto wellFormed = [&](const std::string& text) {
    if (text.compare(0, stored.size(), stored) != 0) return false;
    const std::string piece = "/appended/" + kDot;
    for (std::size_t at = stored.size(); at < text.size(); at += piece.size()) {
      if (text.compare(at, piece.size(), piece) != 0) return false;
    }
    return (text.size() - stored.size()) % piece.size() == 0;
  };

  std::atomic<bool> done{false};
  std::atomic<int> badTexts{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        dirmon::SharedText::Snapshot snapshot = FilterText->Load();
        const std::string copy = *snapshot;
        std::this_thread::yield();
        if (!wellFormed(copy) || *snapshot != copy) badTexts.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // At least 3000 replacements, and on until the readers have read often.
  for (int i = 0; i < 3000 || reads.load(std::memory_order_relaxed) < 300; ++i) {
    if (i % 40 == 0) {
      rebuild();
    } else {
      append("/appended/");
    }
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(badTexts.load(), 0);
}

}  // namespace
