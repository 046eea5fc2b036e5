#include "ui/thread_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QSocketNotifier>

namespace dirmon {

ThreadWake::ThreadWake(QObject* parent) : QObject(parent) {
  m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_fd < 0) {
    // Without it no row would ever be shown; there is nothing sensible to
    // fall back to when the process cannot get one more descriptor.
    std::perror("dirmon: eventfd");
    std::abort();
  }
  m_notifier = new QSocketNotifier(static_cast<qintptr>(m_fd), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &ThreadWake::OnReadable);
}

ThreadWake::~ThreadWake() {
  delete m_notifier;
  ::close(m_fd);
}

void ThreadWake::Notify() {
  const uint64_t one = 1;
  // Only fails with EAGAIN when the counter is near 2^64, which a pending
  // wake-up already covers.
  [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
}

void ThreadWake::OnReadable() {
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(m_fd, &count, sizeof count);
  emit woken();
}

}  // namespace dirmon
