#include "watch/change_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dirmon {

void RunSource(ChangeSource& source, SourceHost& host) {
  source.Begin();
  bool ready = !source.Adding();
  host.Tell(ready ? WatchPhase::Ready : WatchPhase::Adding, source);
  // The last turn found input: more is likely there by now, so the next read
  // goes without a wait first (a read that finds none costs what the wait
  // would have).
  bool readAgain = false;
  while (!host.StopRequested()) {
    if (!ready && !source.Adding()) {
      ready = true;
      host.Tell(WatchPhase::Ready, source);
    }
    const int sourceTimeout = source.Timeout();
    const bool paused = host.ReadsPaused();
    if (paused) host.PauseSeen();

    pollfd fds[1 + ChangeSource::kMaxPolled] = {{host.WakeFd(), POLLIN, 0}};
    const size_t polled = paused ? 0 : source.Polled(fds + 1);
    if (readAgain && !paused) {
      for (size_t i = 1; i <= polled; ++i) fds[i].revents = fds[i].events;
    } else if (::poll(fds, 1 + polled, paused ? -1 : sourceTimeout) < 0 && errno != EINTR) {
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      [[maybe_unused]] const ssize_t n = ::read(host.WakeFd(), &value, sizeof value);
    }
    if (host.StopRequested()) break;
    if (paused) continue;

    readAgain = source.Serve(fds + 1, host);
    if (source.State() != TreeState::Running) break;
    // Directories that could not be watched, or can be now, are told at
    // once, before Ready.
    if (source.TakeNews()) host.Tell(ready ? WatchPhase::Ready : WatchPhase::Adding, source);
  }

  if (source.State() == TreeState::Running && host.StopRequested()) source.Drain(host);
  host.HandOver();
  if (source.State() == TreeState::Failed) {
    host.Tell(WatchPhase::Failed, source);
  } else if (source.State() == TreeState::Ended) {
    host.Tell(WatchPhase::Ended, source);
  }
}

}  // namespace dirmon
