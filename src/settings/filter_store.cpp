#include "settings/filter_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/file_io.h"
#include "text/cp936.h"
#include "settings/filter_list.h"

namespace dirmon {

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

bool LoadFilterText() {
  // A failed open must not fall through to whatever other store is current:
  // reading and then closing that one would take it from its owner.
  if (!OpenStore(FilterStorePath())) return false;
  std::string entries;
  dirmon::ReadFilterEntries(nullptr, &entries);
  CloseStore();
  if (FilterText != nullptr && !entries.empty()) {
    FilterText->Store(*FilterText->Load() + entries);
  }
  return true;
}

}  // namespace dirmon
