// libFuzzer target for the INI writer: write, read back, compare.
//
// The input is "section \0 key \0 value \0 file": the bytes of an options
// file and one key to set in it. Every key the reader finds in the file is
// read before and after the write. A write that reports success must leave
// every other key reading as before and the key it set reading as set; a
// write that fails must leave the file's bytes as they were; and a write of
// names and a value that survive a read back must not fail.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_file.h"
#include "settings/name_compare.h"

namespace {

constexpr std::size_t kMaxFile = 8192;
constexpr std::size_t kMaxNames = 48;

const std::string& FilePath() {
  // In memory when the machine has /dev/shm: every write is synced.
  static const std::string path = [] {
    char shm[] = "/dev/shm/dirmon-ini-fuzz-XXXXXX";
    char tmp[] = "/tmp/dirmon-ini-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(shm);
    if (dir == nullptr) dir = ::mkdtemp(tmp);
    if (dir == nullptr) std::abort();
    return std::string(dir) + "/setting.ini";
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
  return text;
}

void AddName(std::vector<std::string>& names, std::string_view name) {
  if (names.size() >= kMaxNames) return;
  for (const std::string& known : names) {
    if (known == name) return;
  }
  names.emplace_back(name);
}

// Every text the reader might take for a section or a key, found without
// the reader's own rules: each line's text between "[" and "]" and before
// "=", blanks trimmed. Too many is harmless: a name that is none reads as
// the default before and after.
void CandidateNames(std::string_view file, std::vector<std::string>& sections,
                    std::vector<std::string>& keys) {
  std::size_t pos = 0;
  while (pos <= file.size()) {
    std::size_t stop = file.find_first_of("\r\n", pos);
    if (stop == std::string_view::npos) stop = file.size();
    std::string_view line = file.substr(pos, stop - pos);
    std::size_t open = line.find('[');
    std::size_t close = line.find(']');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      AddName(sections, Trim(line.substr(open + 1, close - open - 1)));
    }
    std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) AddName(keys, Trim(line.substr(0, equals)));
    pos = stop + 1;
  }
}

bool PlainName(std::string_view name) {
  return !name.empty() && Trim(name) == name &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Whether the writer may refuse these names and this value: the cases its
// header lists.
bool Refusable(std::string_view section, std::string_view key, std::string_view value) {
  if (!PlainName(section) || !PlainName(key)) return true;
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return true;
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) return true;
  return key.front() == '[' || key.front() == ';' || key.front() == '#';
}

constexpr char kMissing[] = "\x01<missing>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    std::size_t zero = input.find('\0');
    if (zero == std::string_view::npos) return 0;
    part = input.substr(0, zero);
    input.remove_prefix(zero + 1);
  }
  const std::string section(parts[0]), key(parts[1]), value(parts[2]);
  if (input.size() > kMaxFile || value.size() >= 1000) return 0;
  const std::string& path = FilePath();
  WriteFile(path, input);

  std::vector<std::string> sections, keys;
  CandidateNames(input, sections, keys);
  AddName(sections, section);
  AddName(keys, key);
  std::vector<std::string> before;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) before.push_back(dirmon::ReadProfileText(path, s, k, kMissing));
  }

  const bool written = dirmon::WriteProfileText(path, section, key, value);
  if (!written) {
    if (ReadFile(path) != input) {
      std::fprintf(stderr, "a failed write changed the file\n");
      std::abort();
    }
    if (!Refusable(section, key, value)) {
      std::fprintf(stderr, "a write of plain names and value failed\n");
      std::abort();
    }
    return 0;
  }
  std::size_t i = 0;
  for (const std::string& s : sections) {
    for (const std::string& k : keys) {
      const std::string now = dirmon::ReadProfileText(path, s, k, kMissing);
      const bool target = dirmon::SameName(s, section) && dirmon::SameName(k, key);
      const std::string expected = target ? std::string(Trim(value)) : before[i];
      if (now != expected) {
        std::fprintf(stderr, "key [%s] %s reads \"%s\", expected \"%s\"\n", s.c_str(), k.c_str(),
                     now.c_str(), expected.c_str());
        std::abort();
      }
      ++i;
    }
  }
  return 0;
}
