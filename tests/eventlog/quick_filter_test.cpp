#include "eventlog/quick_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace dirmon {
namespace {

TEST(QuickFilter, TextAndGlobMatchThePath) {
  const struct {
    const char* text;
    const char* path;
    bool shown;
  } cases[] = {
      {"", "/w/a.txt", true},
      {"a.txt", "/w/a.txt", true},
      {"A.TXT", "/w/a.txt", true},   // ASCII letters without regard to case
      {"a.txt", "/W/A.TXT", true},
      {"b.txt", "/w/a.txt", false},
      {"a.txt.", "/w/a.txt", false},  // longer than what is left
      {"/w/", "/w/a.txt", true},
      {"报告", "/w/年度报告.doc", true},
      {"报表", "/w/年度报告.doc", false},
      {"é", "/w/É", false},  // letters beyond ASCII compare as themselves
      {"*.txt", "/w/a.txt", true},
      {"*.TXT", "/w/sub/a.txt", true},  // "*" runs over "/"
      {"*.txt", "/w/a.txt.bak", false},  // a glob matches the whole path
      {"a*", "/w/a.txt", false},
      {"/w/?.txt", "/w/a.txt", true},
      {"/w/?.txt", "/w/ab.txt", false},
      {"/w/?.txt", "/w/中.txt", true},  // "?" is one character, not one byte
      {"/w/??.txt", "/w/中.txt", false},
      {"/w/?.txt", "/w/\xFF.txt", true},  // a stray byte is a character of its own
      {"*a*b*c*", "/xaybzc", true},
      {"*a*b*c*", "/xaybz", false},
      {"*/?.txt", "/w/中.txt", true},
      {"*/??.txt", "/w/中.txt", false},
      {"*??.txt", "中.txt", false},
      {"*b?", "/abc/ab中", true},
      {"*a*?c", "/xabc", true},
      {"*a*?c", "/xac", false},
      {"/x*", "/x", true},
      {"*x", "/x", true},
      {"*/X/*", "/a/x/b", true},
      {"/*/*/*", "/a/b", false},
      {"/a*b*b", "/ab", false},  // pieces may not overlap
      {"/a*b*b", "/abb", true},
      {"**", "", true},
      {"?", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.path);
    EXPECT_EQ(QuickFilter(c.text, kAllKinds).Shows(ListRow("t", RowKind::Created, c.path)), c.shown);
  }
}

TEST(QuickFilter, KindsHideTheirRows) {
  const QuickFilter noDeletes("", kAllKinds & ~KindBit(RowKind::Deleted));
  EXPECT_FALSE(noDeletes.ShowsAll());
  EXPECT_FALSE(noDeletes.Shows(ListRow("t", RowKind::Deleted, "/w/a")));
  EXPECT_TRUE(noDeletes.Shows(ListRow("t", RowKind::Created, "/w/a")));
  EXPECT_TRUE(noDeletes.Shows(ListRow("t", RowKind::EventsLost, "/w")));

  const QuickFilter lostOnly("/w", KindBit(RowKind::EventsLost));
  EXPECT_TRUE(lostOnly.Shows(ListRow("t", RowKind::EventsLost, "/w")));
  EXPECT_FALSE(lostOnly.Shows(ListRow("t", RowKind::Modified, "/w/a")));

  EXPECT_TRUE(QuickFilter().ShowsAll());
  EXPECT_TRUE(QuickFilter("", kAllKinds).ShowsAll());
  EXPECT_FALSE(QuickFilter("a", kAllKinds).ShowsAll());
}

// A rename row is found by either of its paths.
TEST(QuickFilter, RenameRowsAreFoundByEitherPath) {
  const ListRow row("t", "/w/old.txt", "/w/new.txt");
  EXPECT_TRUE(QuickFilter("old", kAllKinds).Shows(row));
  EXPECT_TRUE(QuickFilter("new", kAllKinds).Shows(row));
  EXPECT_TRUE(QuickFilter("*old.txt->*", kAllKinds).Shows(row));
  EXPECT_TRUE(PathContains(row.Path(), "NEW.TXT"));
  EXPECT_FALSE(PathContains(row.Path(), "newer"));
}

}  // namespace
}  // namespace dirmon
