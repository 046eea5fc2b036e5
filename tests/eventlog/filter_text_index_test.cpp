#include "eventlog/filter_text_index.h"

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

const std::string kSep = "⊙";  // E2 8A 99

TEST(FilterTextIndex, AnswersLikeTheSearchOnHandPickedTexts) {
  const std::string filters[] = {
      "",
      "/data/" + kSep + "/data/report.txt" + kSep,
      "/a/" + kSep + kSep + "/b/" + kSep,                   // an empty entry
      "/a/" + kSep + "/unterminated/",                       // no separator after the last entry
      "/x、y/" + kSep + "/x/" + kSep,                        // 、 (E3 80 81) inside an entry
      "/p/" + kSep + "/q" + kSep + "/r/" + kSep,
      "\xE2\x8A" + kSep + "/p/" + kSep,                      // ⊙'s first bytes, cut short, before one
      "/lead\xE2",                                           // a cut sequence at the end
      "/bad\xFF/" + kSep,                                    // a byte that is not UTF-8
      kSep + "/p/" + kSep,
  };
  const std::string paths[] = {
      "", "/", "/data", "/data/a.txt", "/data/sub/a", "/data/rep", "/data/report.txt.bak",
      "/a/x", "/b/x", "/unterminated/x", "/unter", "/x、y/z", "/x/z", "/x", "/p/" + kSep + "/q",
      "/q", "/r", "/p/x", "\x99/p/x", "\xE2\x8A", "/p", "/lead", "/lead\xE2", "/lead\xE2\x8A", "x", kSep,
      "/bad\xFF/f", "/bad",
      // Holding "⊙" after an entry, after a cut entry, after no entry.
      "/data/" + kSep + "/data/rep", "/data/" + kSep + "/data/report.txt" + kSep, "/a/" + kSep + kSep + "/b/x",
      "/dat" + kSep + "/data/", "/nowhere/" + kSep + "/data/", kSep + "/p/", "/lead\xE2" + kSep,
  };
  for (const std::string& filter : filters) {
    const FilterTextIndex matcher(Snapshot(filter));
    for (const std::string& path : paths) {
      SCOPED_TRACE("filter [" + filter + "] path [" + path + "]");
      EXPECT_EQ(matcher.DirFiltered(path), IsDirFiltered(path, filter));
      EXPECT_EQ(matcher.PathFiltered(path), IsPathFiltered(path, filter));
    }
  }
  const FilterTextIndex none;
  EXPECT_FALSE(none.DirFiltered("/a/b"));
  EXPECT_FALSE(none.PathFiltered("/a/b"));
}

TEST(FilterTextIndex, AnswersLikeTheSearchOnRandomTexts) {
  // Texts made of pieces that meet in every way that matters: separators,
  // path separators, characters that share the separator's first bytes, the
  // separator's bytes cut apart, and bytes that are not UTF-8.
  const std::string pieces[] = {"/", "/", "a", "b", kSep, kSep, "年", "、", "\xE2\x8A\xA5",
                                "\x99", "\xE2", "\xE2\x8A", " ", "\xE3\x80\x80", "\xFF"};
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
    const FilterTextIndex matcher(Snapshot(filter));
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
