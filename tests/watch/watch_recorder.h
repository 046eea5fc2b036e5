// What the watch tests share: an event as the routine reports it, and a
// recorder that collects events and statuses and waits for them, each wait
// bounded.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "watch/watch.h"

namespace dirmon::watch_test {

struct Event {
  int32_t action;
  std::string path1;
  std::string path2;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << std::hex << e.action << std::dec << ", " << e.path1 << ", " << e.path2 << "}";
}

// Collects what the event and status routines report, and waits for it.
class Recorder {
 public:
  explicit Recorder(std::chrono::milliseconds deadline = std::chrono::seconds(20)) : m_deadline(deadline) {}

  EventRoutine Events() {
    return [this](const Change& change) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({change.action, std::string(change.path1), std::string(change.path2)});
      m_changed.notify_all();
    };
  }
  StatusRoutine Status() {
    return [this](const WatchStatus& status) {
      std::lock_guard lock(m_mutex);
      m_lastStatus = status;
      m_statuses.push_back(status);
      m_changed.notify_all();
    };
  }
  std::chrono::milliseconds Deadline() const { return m_deadline; }
  template <typename Predicate>
  bool WaitFor(Predicate predicate) {
    return WaitFor(predicate, m_deadline);
  }
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return predicate(m_events); });
  }
  bool WaitForPhase(WatchPhase phase) {
    return WaitForStatus([phase](const WatchStatus& status) { return status.phase == phase; });
  }
  bool WaitForPath(const std::string& path) {
    // Each wake-up looks only at the events added since the one before, so
    // a wait through tens of thousands of events stays cheap.
    size_t checked = 0;
    return WaitFor([&](const std::vector<Event>& events) {
      if (checked > events.size()) checked = 0;
      for (; checked < events.size(); ++checked) {
        if (events[checked].path1 == path || events[checked].path2 == path) return true;
      }
      return false;
    });
  }
  // Everything reported so far, which is then forgotten.
  std::vector<Event> Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }
  WatchStatus LastStatus() {
    std::lock_guard lock(m_mutex);
    return m_lastStatus;
  }
  std::vector<WatchStatus> Statuses() {
    std::lock_guard lock(m_mutex);
    return m_statuses;
  }
  // Waits for a status that satisfies `predicate`.
  template <typename Predicate>
  bool WaitForStatus(Predicate predicate) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, m_deadline,
                              [&] { return std::any_of(m_statuses.begin(), m_statuses.end(), predicate); });
  }
  // Every directory the statuses so far named as newly unwatched.
  std::vector<UnwatchedPath> NewlyUnwatched() {
    std::lock_guard lock(m_mutex);
    std::vector<UnwatchedPath> all;
    for (const WatchStatus& s : m_statuses) all.insert(all.end(), s.newlyUnwatched.begin(), s.newlyUnwatched.end());
    return all;
  }

 private:
  const std::chrono::milliseconds m_deadline;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  WatchStatus m_lastStatus;
  std::vector<WatchStatus> m_statuses;
};

}  // namespace dirmon::watch_test
