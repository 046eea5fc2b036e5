// The windows' texts as Qt strings: the program's own UTF-8 texts, and the
// code page 936 texts that come from the core (rows, filter entries).
//
// Every text the person reads in a window (titles, captions, menus,
// messages, tool tips, the kind of a row) goes through Tr(). The Chinese
// text is the source and the key: without a translation, or in a Chinese or
// C locale, Tr() gives the Chinese exactly. When the desktop prefers English
// the windows load translations/dirmon_en.ts (built into the program), which
// holds one English wording for each of these texts, all in the context
// "dirmon". Texts that are data (paths, rows as copied or saved, object
// names, the data files) go through Text() and never change with the
// language.
#pragma once

#include <string>
#include <string_view>

#include <QCoreApplication>
#include <QString>

#include "text/cp936.h"

namespace dirmon {

// One of the windows' own UTF-8 texts as a QString.
inline QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A code page 936 text from the core as a QString.
inline QString Cp936Text(std::string_view cp936) { return Text(Cp936ToUtf8(cp936)); }

// The translation context of every text the windows show.
inline constexpr char kTextContext[] = "dirmon";

// A UTF-8 Chinese text the person reads, in the windows' language.
inline QString Tr(const char* chinese) { return QCoreApplication::translate(kTextContext, chinese); }
// The same for a text that reads differently in English where it stands
// for another thing: `note` (the translation's comment) tells which.
inline QString Tr(const char* chinese, const char* note) {
  return QCoreApplication::translate(kTextContext, chinese, note);
}
// The note of a text that names a state, where the same Chinese is also a
// command ("取消监视": "Stopped" in the status line, "Stop" on the button).
inline constexpr char kStateNote[] = "state";
// The same for a text held in a string (a reason from the core, a kind text).
inline QString Tr(std::string_view chinese) { return Tr(std::string(chinese).c_str()); }

}  // namespace dirmon
