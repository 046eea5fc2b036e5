#include "settings/filter_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/globals.h"
#include "settings/data_directory.h"
#include "settings/file_io.h"

// clang-format off
const std::array<unsigned char, kEmptyStoreImageSize> EmptyStoreImage = {
    // header
    'W', 'E', 'D', 'B',                              // magic
    0x00, 0x00, 0x01, 0x00,                          // version 0x00010000
    0x3F, 0xE9, 0x93, 0x7E, 0xB9, 0xA2, 0xE3, 0x40,  // not read
    0x00, 0x00, 0x00, 0x00,                          // record count 0
    0x32, 0x00, 0x00, 0x00,                          // next id 50
    0x04, 0x02, 0x00, 0x00,                          // record length 516
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 84 zero bytes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x01, 0x00, 0x00, 0x00,                          // field count 1
    // descriptor of "屏蔽"
    0xC6, 0xC1, 0xB1, 0xCE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // name
    0x0A, 0x00, 0x00, 0x00,                          // type 10, text
    0x04, 0x00, 0x00, 0x00,                          // offset 4
    0x00, 0x02, 0x00, 0x00,                          // width 512
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 40 zero bytes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

std::string FilterStorePath() { return dirmon::DataDirectory() + "/list.edb"; }

void EnsureFilterStore() {
  dirmon::CreateWholeFile(FilterStorePath(),
                          std::string_view(reinterpret_cast<const char*>(EmptyStoreImage.data()),
                                           EmptyStoreImage.size()));
}

std::string FilterTextFromStore() {
  std::string text;
  GoFirstRecord();
  const int32_t count = RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    text.append(ReadField(kFilterField));
    text.append(kFilterSeparator);
    SkipRecord();
  }
  return text;
}

bool LoadFilterText() {
  // A failed open must not fall through to whatever other store is current:
  // reading and then closing that one would take it from its owner.
  if (!OpenStore(FilterStorePath())) return false;
  std::string entries = FilterTextFromStore();
  CloseStore();
  if (FilterText != nullptr && !entries.empty()) {
    FilterText->Store(*FilterText->Load() + entries);
  }
  return true;
}

void RebuildFilterText() {
  if (FilterText != nullptr) FilterText->Store(FilterTextFromStore());
}

void AppendFilterText(std::string_view entry) {
  if (FilterText == nullptr) return;
  std::string text = *FilterText->Load();
  text.append(entry).append(kFilterSeparator);
  FilterText->Store(std::move(text));
}
