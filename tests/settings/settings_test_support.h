// Temporary directories, raw file access and a store builder that works from
// the file layout alone, for the settings tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temporary_directory.h"

namespace settings_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();

  const std::string& path() const { return m_path; }
  std::string File(std::string_view name) const { return m_path + "/" + std::string(name); }
  // Names in the directory, sorted.
  std::vector<std::string> Names() const;

 private:
  dirmon::test_support::TemporaryDirectory m_dir;
  std::string m_path;
};

// The whole file as bytes; "<missing>" when it cannot be read.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, std::string_view bytes);

// Code page 936 bytes of a UTF-8 literal.
std::string Gbk(std::string_view utf8);

// Little-endian 32-bit integers, as the store keeps them.
void PutLe32(std::string& bytes, std::size_t offset, uint32_t value);
uint32_t GetLe32(std::string_view bytes, std::size_t offset);

// A store file built by hand from the layout: 112-byte header, field count,
// one 72-byte descriptor per field, then the records as given. Nothing here
// shares code with the store itself.
struct FieldShape {
  std::string name;
  int32_t type = 10;
  int32_t offset = 4;
  int32_t width = 512;
};
struct StoreShape {
  uint32_t version = 0x00010000;
  int32_t count = -1;  // -1: the number of records given
  int32_t nextId = 50;
  int32_t recordLength = 516;
  std::vector<FieldShape> fields = {FieldShape{"\xC6\xC1\xB1\xCE"}};
};
std::string BuildStore(const StoreShape& shape, const std::vector<std::string>& records = {});

// One record of the filter store's shape: id, then the text in 512 bytes.
std::string FilterRecord(int32_t id, std::string_view text);

// For a child process: dies by SIGKILL when the data-file writes reach the
// `occurrence`-th time the named step (dirmon::WriteStep) from now on.
void DieAtStep(const char* step, int occurrence = 1);

// Forks a child that runs `body` and ends with its result as exit status
// (or by a signal). The child is killed by SIGALRM if it runs longer than
// `limitSeconds`. Returns the child's pid, or -1.
pid_t ForkChild(const std::function<int()>& body, unsigned limitSeconds = 120);

// Waits for the child; its wait status.
int WaitChild(pid_t child);

// Runs `body` in a child process as an ordinary user and returns the text
// it returned. Run as root, the child becomes "nobody" first, so file
// permissions hold for it as for anyone; "<failed: ...>" when it could not,
// or did not end normally.
std::string RunAsOrdinaryUser(const std::function<std::string()>& body);

// The filter store's field name "屏蔽" and separator "⊙", code page 936.
inline const std::string kShield = "\xC6\xC1\xB1\xCE";
inline const std::string kDot = "⊙";  // FilterText is UTF-8

}  // namespace settings_test
