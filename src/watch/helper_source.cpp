/*
 * Reads the helper's output pipe into whole lines and hands each one to HelperLinesOut. It also
 * collects the first kilobytes of the helper's standard error, read on the same polls until that
 * pipe closes.
 */
#include "watch/helper_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "watch/helper_lines.h"

namespace dirmon {
namespace {

constexpr size_t kReadBytes = 65536;
// What is kept of the helper's standard error.
constexpr size_t kMaxErrorText = 4096;

}  // namespace

HelperSource::HelperSource(int out, int err, HelperLinesOut& lines) : m_out(out), m_err(err), m_lines(lines) {}

size_t HelperSource::Polled(pollfd* fds) const {
  fds[0] = {m_out, POLLIN, 0};
  fds[1] = {m_errOpen ? m_err : -1, POLLIN, 0};
  return 2;
}

ssize_t HelperSource::ReadError() {
  char buffer[kReadBytes];
  const ssize_t n = ::read(m_err, buffer, sizeof buffer);
  if (n > 0) {
    // Bytes past kMaxErrorText are still read, which keeps the pipe drained, but they are dropped.
    const size_t room = kMaxErrorText - std::min(kMaxErrorText, m_errText.size());
    m_errText.append(buffer, std::min(static_cast<size_t>(n), room));
  } else if (n == 0 || errno != EINTR) {
    m_errOpen = false;
  }
  return n;
}

bool HelperSource::Serve(const pollfd* fds, SourceHost&) {
  if (fds[1].revents != 0) ReadError();
  if (fds[0].revents == 0) return false;
  char buffer[kReadBytes];
  const ssize_t n = ::read(m_out, buffer, sizeof buffer);
  // An interrupted read is retried at the next poll; end of file or any other error ends the
  // source.
  if (n < 0 && errno == EINTR) return false;
  if (n <= 0) {
    m_state = TreeState::Ended;
    return false;
  }
  m_pending.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  // Only whole lines are parsed; the tail after the last line end waits in m_pending for the next
  // read.
  for (size_t end; (end = m_pending.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::optional<HelperLine> line = ParseHelperLine(std::string_view(m_pending).substr(start, end - start));
    if (!line) {
      // A line that does not parse fails the source, and lines after it in this read are not
      // handed on.
      m_state = TreeState::Failed;
      return false;
    }
    if (line->isStatus) {
      m_lines.Status(line->phase, line->reason);
    } else {
      const ChangeProcess& process = line->process;
      // The Change points at this line's process, so the pointer is valid only during Changed.
      m_lines.Changed(Change{line->action, line->path1, line->path2, process.pid != 0 ? &process : nullptr});
    }
  }
  m_pending.erase(0, start);
  return false;
}

void HelperSource::ReadErrorUntilClosed(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (m_errOpen && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{m_err, POLLIN, 0};
    // Polls in 100 ms steps, so the deadline is checked even while the helper writes nothing.
    if (::poll(&fd, 1, 100) <= 0) continue;
    if (ReadError() <= 0) break;
  }
}

}  // namespace dirmon
