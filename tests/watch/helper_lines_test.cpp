// The lines the privileged helper writes to the window, read back.
#include "watch/helper_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace dirmon {
namespace {

// The line as read from the pipe: without its line end.
std::string Read(std::string line) {
  // The writers must end each record with exactly one line end; it is dropped here, so the parser
  // gets what a reader splitting on line ends would hand it.
  EXPECT_EQ(line.back(), '\n');
  line.pop_back();
  // A newline still inside means a field's own line end was written raw.
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one line per record";
  return line;
}

TEST(HelperLines, EveryFieldComesBackAsItsBytes) {
  // Command and executable hold a tab, a backslash and a newline, the bytes a tab-separated line
  // must escape.
  const ChangeProcess process{1234, "vi\tx", "/usr/bin/v\\i\n"};
  // A byte that is not UTF-8, and a literal backslash-t that must come back as two bytes, not a
  // tab.
  const std::string awkward = "/w/a\tb\\c\nd\xff\\t";
  const std::optional<HelperLine> event = ParseHelperLine(Read(EventLine({4, awkward, "/w/new", &process})));
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->isStatus);
  EXPECT_EQ(event->action, 4);
  EXPECT_EQ(event->process, process);
  EXPECT_EQ(event->path1, awkward);
  EXPECT_EQ(event->path2, "/w/new");

  // Without a process, the default ChangeProcess comes back.
  const std::optional<HelperLine> unknown = ParseHelperLine(Read(EventLine({1, "/w/a", "/w/a"})));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->process, ChangeProcess{});

  WatchStatus status;
  status.phase = WatchPhase::Failed;
  status.reason = "无法监视\t原因\n";
  const std::optional<HelperLine> said = ParseHelperLine(Read(StatusLine(status)));
  ASSERT_TRUE(said);
  EXPECT_TRUE(said->isStatus);
  EXPECT_EQ(said->phase, WatchPhase::Failed);
  EXPECT_EQ(said->reason, status.reason);
}

TEST(HelperLines, AnythingButAWholeLineIsRefused) {
  // An event takes seven tab-separated fields, so six or eight are refused; numbers must be digits
  // only (no words, "-" or trailing space), and the tag must be known.
  for (const char* line : {"", "S", "S\t2", "S\tx\treason", "S\t2\ta\tb", "E\t1\t0\t\t\t/a", "E\t1\t0\t\t\t/a\t/b\t/c",
                           "E\tone\t0\t\t\t/a\t/a", "E\t1\t-\t\t\t/a\t/a", "X\t1\t0\t\t\t/a\t/a", "E\t1 \t0\t\t\t/a\t/a"}) {
    EXPECT_FALSE(ParseHelperLine(line)) << line;
  }
}

}  // namespace
}  // namespace dirmon
