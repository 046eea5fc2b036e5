/*
 * Shared helpers for the settings tests: a temporary directory, whole-file byte reads and writes,
 * fork-based child runners, and a store image built by hand. BuildStore writes the header, field
 * descriptors and records with PutLe32 alone, so the bytes of the real store can be compared with
 * a layout worked out separately. DieAtStep installs a write-step hook that kills the current
 * process on a chosen occurrence of a step; it belongs inside a ForkChild body, so the parent can
 * inspect what the killed writes left behind. RunAsOrdinaryUser forks, drops root and returns the
 * body's text over a pipe.
 */
#include "settings_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "settings/file_io.h"
#include "text/cp936.h"

namespace settings_test {

TempDir::TempDir()
    : m_dir("dirmon-settings", std::filesystem::temp_directory_path()), m_path(m_dir.path().string()) {}

// A directory that cannot be listed sets the error code and gives an empty list instead of
// throwing; sorting lets the result be compared with a fixed vector.
std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening a directory for reading can succeed, so it is checked separately and also reported as
  // missing.
  if (!in || std::filesystem::is_directory(path)) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

namespace {

// Set in the child only, before the hook: no other thread reads them.
const char* g_dieStep = nullptr;
// Matching steps still to pass before the kill; only DieHook counts it down.
int g_dieCountdown = 0;

void DieHook(const char* step) {
  // The countdown moves only on a matching step, because && stops early. With occurrence 2, the
  // first match takes it from 2 to 1 and the second from 1 to 0, which raises SIGKILL so that no
  // cleanup runs.
  if (g_dieStep != nullptr && std::strcmp(step, g_dieStep) == 0 && --g_dieCountdown == 0) {
    ::raise(SIGKILL);
  }
}

}  // namespace

void DieAtStep(const char* step, int occurrence) {
  g_dieStep = step;
  g_dieCountdown = occurrence;
  dirmon::SetWriteStepHookForTesting(&DieHook);
}

pid_t ForkChild(const std::function<int()>& body, unsigned limitSeconds) {
  // Pending stdio output is flushed first so that it is not written twice, once by each side of
  // the fork.
  std::fflush(nullptr);
  pid_t child = ::fork();
  // The alarm's default action ends a child that hangs. _exit hands over the body's result as the
  // exit status without running exit handlers or static destructors in the copy.
  if (child == 0) {
    ::alarm(limitSeconds);
    ::_exit(body());
  }
  return child;
}

int WaitChild(pid_t child) {
  int status = 0;
  // Interrupted waits are retried; any other failure returns -1 instead of a status.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string RunAsOrdinaryUser(const std::function<std::string()>& body) {
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* nobody = ::getpwnam("nobody")) {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return "<failed: pipe>";
  const pid_t child = ForkChild([&] {
    ::close(channel[0]);
    // Groups are dropped before the user id, because after setuid they can no longer be changed;
    // status 2 marks a failed drop, and a caller that is not root runs the body as it is.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) return 2;
    const std::string result = body();
    // Short writes resume from the byte reached; a zero or failed write ends the child with status
    // 3.
    for (std::size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
      if (n <= 0) return 3;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  });
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  // The parent closed its write end above, so read returns 0 once the child's end goes. Draining
  // before waiting keeps a large result from blocking the child on a full pipe.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  // A failed fork reaches here too: the read loop ended at once on end of file.
  if (child < 0) return "<failed: fork>";
  const int status = WaitChild(child);
  // A signal such as the alarm, or a non-zero status, discards the text read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<failed: wait status " + std::to_string(status) + ">";
  return result;
}

std::string Gbk(std::string_view utf8) { return dirmon::Utf8ToCp936(utf8); }

void PutLe32(std::string& bytes, std::size_t offset, uint32_t value) {
  // The string grows with zero bytes when the four bytes pass its end.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  // Least significant byte first: 0x00010000 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(std::string_view bytes, std::size_t offset) {
  uint32_t value = 0;
  // Each byte is shifted in below the higher ones, so 00 00 01 00 reads back as 0x00010000.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

std::string BuildStore(const StoreShape& shape, const std::vector<std::string>& records) {
  // Header fields not set below stay zero.
  std::string bytes(112, '\0');
  bytes.replace(0, 4, "WEDB");
  PutLe32(bytes, 4, shape.version);
  bytes.replace(8, 8, "\x3F\xE9\x93\x7E\xB9\xA2\xE3\x40");
  // A negative count stands for the number of records passed; any other value is written as given,
  // even if it disagrees.
  PutLe32(bytes, 16, static_cast<uint32_t>(shape.count >= 0 ? shape.count
                                                           : static_cast<int32_t>(records.size())));
  PutLe32(bytes, 20, static_cast<uint32_t>(shape.nextId));
  PutLe32(bytes, 24, static_cast<uint32_t>(shape.recordLength));
  // This lies just past the header, and PutLe32 grows the image to 116 bytes; with the default
  // single field, BuildStore({}) is 116 + 72 = 188 bytes.
  PutLe32(bytes, 112, static_cast<uint32_t>(shape.fields.size()));
  for (const FieldShape& field : shape.fields) {
    std::string descriptor(72, '\0');
    // Names are cut at 20 bytes; shorter ones stay zero-padded.
    descriptor.replace(0, std::min<std::size_t>(field.name.size(), 20), field.name.substr(0, 20));
    PutLe32(descriptor, 20, static_cast<uint32_t>(field.type));
    PutLe32(descriptor, 24, static_cast<uint32_t>(field.offset));
    PutLe32(descriptor, 28, static_cast<uint32_t>(field.width));
    bytes += descriptor;
  }
  for (const std::string& record : records) bytes += record;
  return bytes;
}

std::string FilterRecord(int32_t id, std::string_view text) {
  // 4-byte id plus 512 bytes of text, matching the default recordLength 516 and field offset 4,
  // width 512; text beyond 512 bytes is dropped.
  std::string record(516, '\0');
  PutLe32(record, 0, static_cast<uint32_t>(id));
  record.replace(4, std::min<std::size_t>(text.size(), 512), text.substr(0, 512));
  return record;
}

}  // namespace settings_test
