// The inotify side of a watch as a change source: the inotify descriptor,
// the kernel events read ahead of their translation, and the tree that
// translates them and walks the directories to watch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "watch/change_source.h"
#include "watch/inotify_tree.h"

namespace dirmon {

class InotifySource : public ChangeSource {
 public:
  // `root`: the watched path, UTF-8, without its trailing separator.
  InotifySource(std::string root, ChangeOut& out);
  ~InotifySource() override;
  InotifySource(const InotifySource&) = delete;
  InotifySource& operator=(const InotifySource&) = delete;

  // Opens the inotify descriptor and watches the root. 0, or the errno of
  // the failure; nothing else may be called after a failure.
  int Open();
  int Fd() const { return m_fd; }

  void Begin() override;
  size_t Polled(pollfd* fds) const override;
  int Timeout() override;
  bool Serve(const pollfd* fds, SourceHost& host) override;
  void Drain(SourceHost& host) override;
  TreeState State() const override { return m_tree->State(); }
  const std::string& Reason() const override { return m_tree->Reason(); }
  bool Adding() const override { return m_tree->Walking(); }
  void Describe(WatchStatus& status) override;
  bool TakeNews() override;

  // The looks the tree does while nothing else waits, held while `held`;
  // and how often a tree caught up with them (see watch_testing.h).
  static void HoldLooks(bool held);
  static uint64_t LooksFinished();

 private:
  // Kernel events read and not yet translated. It grows without being
  // filled first: the kernel writes every byte that is then used.
  class ReadBuffer {
   public:
    std::span<const uint8_t> Data() const { return {m_data.get() + m_begin, m_end - m_begin}; }
    bool Empty() const { return m_begin == m_end; }
    void Consume(size_t bytes);
    // Room for `bytes` more after what is held.
    uint8_t* Room(size_t bytes);
    void Add(size_t bytes) { m_end += bytes; }

   private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_capacity = 0;
    size_t m_begin = 0;
    size_t m_end = 0;
  };

  size_t ReadEvents(size_t limit);
  void Translate(bool final, SourceHost& host);

  std::string m_root;
  ChangeOut& m_out;
  int m_fd = -1;
  std::unique_ptr<InotifyTree> m_tree;
  // Kernel events read but not yet translated, starting at stream byte m_pendingStart.
  ReadBuffer m_pending;
  uint64_t m_pendingStart = 0;
  std::chrono::steady_clock::time_point m_heldSince = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point m_lastRead;  // when events were last found
  bool m_ready = false;        // the walk has ended once
  bool m_wasCaughtUp = false;  // with the looks, once ready
  bool m_noticeTold = false;
  bool m_progress = false;  // a step of progress to tell
  uint64_t m_nextProgress;
};

}  // namespace dirmon
