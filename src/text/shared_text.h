// A text that one thread replaces as a whole while others read it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace dirmon {

// The owner (the window thread) replaces the text without waiting for any
// reader's work (at most for another thread's copy of the pointer); a reader
// takes a reference to the current text and keeps a valid,
// unchanging text for as long as it holds that reference, even when the owner
// has replaced it meanwhile.
class SharedText {
 public:
  using Snapshot = std::shared_ptr<const std::string>;

  SharedText() : m_text(std::make_shared<const std::string>()) {}
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  // The mutex guards only the copy or swap of the pointer, never a search
  // or the building of a text. (libstdc++ 12's std::atomic<std::shared_ptr>
  // releases its internal lock with a relaxed store after a load, which is a
  // data race against the next store.)
  Snapshot Load() const {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  void Store(std::string text) {
    Snapshot next = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(m_mutex);
    m_text.swap(next);
  }  // the old text is released here, after the lock, unless a reader holds it

 private:
  mutable std::mutex m_mutex;
  Snapshot m_text;
};

}  // namespace dirmon
