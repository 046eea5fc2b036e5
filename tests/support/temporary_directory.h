// A fresh directory for one test, removed with everything in it when the
// object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dirmon::test_support {

class TemporaryDirectory {
 public:
  // "<parent>/<prefix>-XXXXXX", made only for this process's user; throws
  // std::system_error when it cannot be made (a test fails with the reason).
  explicit TemporaryDirectory(std::string_view prefix, const std::filesystem::path& parent = "/tmp");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

 private:
  std::filesystem::path m_path;
};

// A memory file system's temporary folder where there is one (large trees
// are made and removed there quickly), /tmp otherwise.
std::filesystem::path FastTemporaryParent();

}  // namespace dirmon::test_support
