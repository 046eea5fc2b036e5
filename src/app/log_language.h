// The language of dirmon-log's standard error: Chinese, the program's own,
// unless the locale prefers English, decided by the rule the windows follow.
// The English comes from translations/dirmon_en.ts (the "dirmon-log"
// context for dirmon-log's own messages, the windows' "dirmon" context for
// the reasons the core gives), turned into a table when dirmon-log is built.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace dirmon {

enum class LogLanguage { kChinese, kEnglish };

// The language for the locale's variables (null or empty when not set), as
// Qt reads the languages a person wants: the list in LANGUAGE (separated by
// ':', most wanted first) when it is set, else the first set of LC_ALL,
// LC_MESSAGES and LANG. The first entry whose language is Chinese ("zh",
// "zh_CN.UTF-8", ...) or English ("en", "en_GB", ...) decides; "C", "POSIX"
// and other languages are passed over; Chinese when none decides.
LogLanguage ChooseLogLanguage(const char* language, const char* lcAll, const char* lcMessages, const char* lang);
// The same for this process's environment.
LogLanguage LogLanguageOfEnvironment();

// Sets the language of Say(). Before any thread that calls Say() starts.
void SetLogLanguage(LogLanguage language);

// `chinese` in the language set: itself, or its English wording. A text
// without one (a path, the system's own description of an error) stays as
// it is. With `args`, "%1", "%2", ... in the wording are replaced by them,
// which are not translated.
std::string Say(std::string_view chinese);
std::string Say(std::string_view chinese, std::initializer_list<std::string_view> args);

}  // namespace dirmon
