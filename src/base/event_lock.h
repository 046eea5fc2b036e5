// The program's one lock: the dispatcher of a watch holds it while it decodes
// a notification and runs the event routine, so events are classified and
// written one at a time.
#pragma once

#include <mutex>

namespace dirmon {

class 许可证类 {
 public:
  许可证类() = default;
  ~许可证类() = default;
  // A lock is never copied.
  许可证类(const 许可证类&) = delete;
  许可证类& operator=(const 许可证类&) = delete;

  void Enter() { m_section.lock(); }
  void Leave() { m_section.unlock(); }

  // BasicLockable, so std::lock_guard and std::unique_lock work too.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::mutex m_section;
};

}  // namespace dirmon
