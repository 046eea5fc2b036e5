#include "eventlog/filter_matcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "eventlog/event_log.h"

namespace dirmon {
namespace {

SharedText::Snapshot Snapshot(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

const std::string kSep = "\xA1\xD1";  // ⊙

TEST(FilterMatcher, AnswersLikeTheSearchOnHandPickedTexts) {
  const std::string filters[] = {
      "",
      "/data/" + kSep + "/data/report.txt" + kSep,
      "/a/" + kSep + kSep + "/b/" + kSep,                   // an empty entry
      "/a/" + kSep + "/unterminated/",                       // no separator after the last entry
      "/x\xA1\xA2y/" + kSep + "/x/" + kSep,                  // 、 inside an entry
      "/p/" + kSep + "/q" + kSep + "/r/" + kSep,
      "\xC4\xA1\xD1/p/" + kSep,                              // ⊙'s bytes straddling two characters
      "/lead\xC4",                                           // a lone lead byte at the end
      kSep + "/p/" + kSep,
  };
  const std::string paths[] = {
      "", "/", "/data", "/data/a.txt", "/data/sub/a", "/data/rep", "/data/report.txt.bak",
      "/a/x", "/b/x", "/unterminated/x", "/unter", "/x\xA1\xA2y/z", "/x/z", "/x", "/p/" + kSep + "/q",
      "/q", "/r", "/p/x", "\xD1/p/x", "/p", "/lead", "/lead\xC4", "x", kSep,
  };
  for (const std::string& filter : filters) {
    const FilterMatcher matcher(Snapshot(filter));
    for (const std::string& path : paths) {
      SCOPED_TRACE("filter [" + filter + "] path [" + path + "]");
      EXPECT_EQ(matcher.DirFiltered(path), IsDirFiltered(path, filter));
      EXPECT_EQ(matcher.PathFiltered(path), IsPathFiltered(path, filter));
    }
  }
  const FilterMatcher none;
  EXPECT_FALSE(none.DirFiltered("/a/b"));
  EXPECT_FALSE(none.PathFiltered("/a/b"));
}

TEST(FilterMatcher, AnswersLikeTheSearchOnRandomTexts) {
  // Texts made of pieces that meet in every way that matters: separators,
  // path separators, double-byte characters whose bytes look like either,
  // A1 punctuation, and lone lead bytes.
  const std::string pieces[] = {"/", "/", "a", "b", kSep, kSep, "\xC4\xEA", "\xA1\xA2", "\xB0\xA1",
                                "\xD1", "\xC4", " ", "\xA1\xA1"};
  std::mt19937 random(20240229);
  auto text = [&](int maxPieces) {
    std::string t;
    const int count = std::uniform_int_distribution<int>(0, maxPieces)(random);
    for (int i = 0; i < count; ++i) {
      t += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(random)];
    }
    return t;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string filter = text(24);
    const FilterMatcher matcher(Snapshot(filter));
    for (int i = 0; i < 20; ++i) {
      // Half of the paths are cut out of the filter text itself, so that
      // many of them match, at entry starts or not.
      std::string path = text(6);
      if (i % 2 == 0 && !filter.empty()) {
        const size_t from = std::uniform_int_distribution<size_t>(0, filter.size() - 1)(random);
        const size_t length = std::uniform_int_distribution<size_t>(0, filter.size() - from)(random);
        path = filter.substr(from, length) + (i % 4 == 0 ? text(2) : "");
      }
      ASSERT_EQ(matcher.DirFiltered(path), IsDirFiltered(path, filter))
          << "filter [" << filter << "] path [" << path << "]";
      ASSERT_EQ(matcher.PathFiltered(path), IsPathFiltered(path, filter))
          << "filter [" << filter << "] path [" << path << "]";
    }
  }
}

}  // namespace
}  // namespace dirmon
