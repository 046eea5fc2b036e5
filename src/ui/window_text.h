// The windows' texts as Qt strings: the program's own UTF-8 texts, and the
// code page 936 texts that come from the core (rows, filter entries).
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "text/cp936.h"

namespace dirmon {

// One of the windows' own UTF-8 texts as a QString.
inline QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A code page 936 text from the core as a QString.
inline QString Cp936Text(std::string_view cp936) { return Text(Cp936ToUtf8(cp936)); }

}  // namespace dirmon
