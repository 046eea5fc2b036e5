// A text that one thread replaces as a whole while others read it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace dirmon {

// The owner (the window thread) replaces the text without waiting for any
// reader; a reader takes a reference to the current text and keeps a valid,
// unchanging text for as long as it holds that reference, even when the owner
// has replaced it meanwhile.
class SharedText {
 public:
  using Snapshot = std::shared_ptr<const std::string>;

  SharedText() : m_text(std::make_shared<const std::string>()) {}
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  Snapshot Load() const { return m_text.load(std::memory_order_acquire); }
  void Store(std::string text) {
    m_text.store(std::make_shared<const std::string>(std::move(text)), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const std::string>> m_text;
};

}  // namespace dirmon
