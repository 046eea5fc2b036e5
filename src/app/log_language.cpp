#include "app/log_language.h"

#include <cstdlib>
#include <vector>

namespace dirmon {

// Generated from translations/dirmon_en.ts (ts_table.cpp): the English of
// a Chinese text, or null.
const char* LogEnglish(std::string_view chinese);

namespace {

// Set once by the main thread before other threads start.
LogLanguage g_language = LogLanguage::kChinese;

bool Set(const char* value) { return value != nullptr && *value != 0; }

// The language part of a locale name: "en" of "en_US.UTF-8@euro", "zh" of
// "zh-Hans-CN", in lower case.
std::string LanguageOf(std::string_view entry) {
  std::string language(entry.substr(0, entry.find_first_of("_-.@")));
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return language;
}

}  // namespace

LogLanguage ChooseLogLanguage(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
  std::vector<std::string_view> entries;
  if (Set(language)) {
    std::string_view list = language;
    while (true) {
      const size_t colon = list.find(':');
      entries.push_back(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  } else if (Set(lcAll)) {
    entries.push_back(lcAll);
  } else if (Set(lcMessages)) {
    entries.push_back(lcMessages);
  } else if (Set(lang)) {
    entries.push_back(lang);
  }
  for (const std::string_view entry : entries) {
    const std::string code = LanguageOf(entry);
    if (code == "zh") return LogLanguage::kChinese;
    if (code == "en") return LogLanguage::kEnglish;
  }
  return LogLanguage::kChinese;
}

LogLanguage LogLanguageOfEnvironment() {
  return ChooseLogLanguage(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                           std::getenv("LANG"));
}

void SetLogLanguage(LogLanguage language) { g_language = language; }

std::string Say(std::string_view chinese) {
  if (g_language == LogLanguage::kEnglish) {
    if (const char* english = LogEnglish(chinese)) return english;
  }
  return std::string(chinese);
}

std::string Say(std::string_view chinese, std::initializer_list<std::string_view> args) {
  const std::string wording = Say(chinese);
  std::string text;
  // One pass, so an argument that holds "%2" (a path) stays as it is.
  for (size_t i = 0; i < wording.size(); ++i) {
    const char next = i + 1 < wording.size() ? wording[i + 1] : 0;
    if (wording[i] == '%' && next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < args.size()) {
      text += *(args.begin() + (next - '1'));
      ++i;
    } else {
      text.push_back(wording[i]);
    }
  }
  return text;
}

}  // namespace dirmon
