// The helper's pipe run through the watch loop: whole lines come out in
// order however the pipe cuts them, a line that is not the helper's ends the
// run, and runs on separate threads keep to their own pipes.
#include "watch/helper_source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "watch/change_source.h"
#include "watch/helper_lines.h"

namespace dirmon {
namespace {

// One run of a helper's pipe: the pipes, the loop's host, and what came out.
class PipeRun final : public SourceHost, public HelperLinesOut {
 public:
  PipeRun() {
    EXPECT_EQ(::pipe2(m_out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(m_err, O_CLOEXEC), 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_source = std::make_unique<HelperSource>(m_out[0], m_err[0], *this);
  }
  ~PipeRun() override {
    Stop();
    if (m_done.valid()) m_done.wait();
    for (int fd : {m_out[0], m_out[1], m_err[0], m_err[1], m_wake}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Start() {
    m_done = std::async(std::launch::async, [this] {
      RunSource(*m_source, *this);
      return m_source->State();
    });
  }
  void Write(const std::string& text) { ASSERT_EQ(::write(m_out[1], text.data(), text.size()), ssize_t(text.size())); }
  void WriteError(const std::string& text) {
    ASSERT_EQ(::write(m_err[1], text.data(), text.size()), ssize_t(text.size()));
  }
  void CloseOutput() {
    ::close(std::exchange(m_out[1], -1));
    ::close(std::exchange(m_err[1], -1));
  }
  void Stop() {
    m_stop.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
  }
  // How the run ended; a run still going after the deadline is stopped and fails the test.
  TreeState Finish() {
    if (m_done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      Stop();
    }
    return m_done.get();
  }

  int WakeFd() const override { return m_wake; }
  bool StopRequested() const override { return m_stop.load(); }
  void HandOver() override {}
  void Tell(WatchPhase phase, ChangeSource&) override { told.push_back(phase); }
  void Changed(const Change& change) override {
    const ChangeProcess none;
    const ChangeProcess& process = change.process != nullptr ? *change.process : none;
    changes.push_back(std::to_string(change.action) + " " + std::string(change.path1) + " " +
                      std::string(change.path2) + " " + std::to_string(process.pid) + " " + process.comm);
  }
  void Status(WatchPhase phase, const std::string& reason) override {
    statuses.push_back(std::to_string(static_cast<int>(phase)) + " " + reason);
  }

  const HelperSource& Source() const { return *m_source; }

  std::vector<std::string> changes;
  std::vector<std::string> statuses;
  std::vector<WatchPhase> told;

 private:
  int m_out[2] = {-1, -1};
  int m_err[2] = {-1, -1};
  int m_wake = -1;
  std::atomic<bool> m_stop{false};
  std::unique_ptr<HelperSource> m_source;
  std::future<TreeState> m_done;
};

std::string Event(int32_t action, int32_t pid, const std::string& comm, const std::string& path) {
  const ChangeProcess process{pid, comm, "/usr/bin/" + comm};
  return EventLine(Change{action, path, path, pid != 0 ? &process : nullptr});
}

TEST(HelperSource, TwoRunsEachReadTheirOwnLinesCutAnywhere) {
  PipeRun first, second;
  first.Start();
  second.Start();
  WatchStatus ready;
  ready.phase = WatchPhase::Ready;
  const std::string a = StatusLine(ready) + Event(1, 42, "touch", "/w/a") + Event(3, 0, "", "/w/b");
  const std::string b = Event(2, 7, "rm", "/v/x");
  // A line may arrive in pieces: each piece is its own read.
  for (size_t i = 0; i < a.size(); i += 5) {
    first.Write(a.substr(i, 5));
    if (i == 10) second.Write(b);
  }
  first.WriteError("dirmon-watch-helper: bye\n");
  first.CloseOutput();
  second.CloseOutput();
  EXPECT_EQ(first.Finish(), TreeState::Ended);
  EXPECT_EQ(second.Finish(), TreeState::Ended);

  EXPECT_EQ(first.statuses, std::vector<std::string>{"2 "});
  EXPECT_EQ(first.changes, (std::vector<std::string>{"1 /w/a /w/a 42 touch", "3 /w/b /w/b 0 "}));
  EXPECT_EQ(second.changes, std::vector<std::string>{"2 /v/x /v/x 7 rm"});
  EXPECT_TRUE(second.statuses.empty());
  // The helper's last words are kept for why it ended.
  EXPECT_EQ(first.Source().ErrorText(), "dirmon-watch-helper: bye\n");
  // The pipe is ready from the start; its end ends the run.
  EXPECT_EQ(first.told, (std::vector<WatchPhase>{WatchPhase::Ready, WatchPhase::Ended}));
}

TEST(HelperSource, AStrangeLineEndsTheRunAndWhatFollowsIsNotTaken) {
  PipeRun run;
  run.Write(Event(1, 1, "a", "/w/before") + "not a line\n" + Event(1, 1, "a", "/w/after"));
  run.Start();
  EXPECT_EQ(run.Finish(), TreeState::Failed);
  EXPECT_EQ(run.changes, std::vector<std::string>{"1 /w/before /w/before 1 a"});
}

TEST(HelperSource, AStopEndsTheRunWhileTheHelperGoesOn) {
  PipeRun run;
  run.Start();
  run.Stop();
  // Still running as far as the helper is concerned: the one who stopped it
  // ends the helper.
  EXPECT_EQ(run.Finish(), TreeState::Running);
}

}  // namespace
}  // namespace dirmon
