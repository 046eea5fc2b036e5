// File names and paths as Qt strings, losslessly: a name's bytes that are
// not UTF-8 travel as lone surrogates U+DC80..U+DCFF and come back as the
// same bytes, where QFile::decodeName would turn them into U+FFFD for good.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "text/utf8.h"
#include "ui/window_text.h"

namespace dirmon {

// The name's exact bytes, to be turned back by NameBytes.
inline QString NameText(std::string_view bytes) { return QString::fromStdU16String(NameToUtf16(bytes)); }

// The bytes of a name held by NameText, or of a name typed in (its UTF-8).
inline std::string NameBytes(const QString& text) { return Utf16ToName(text.toStdU16String()); }

// The name as a person should see it: escapes for what is not text.
inline QString ShownName(std::string_view bytes) { return Text(DisplayName(bytes)); }

}  // namespace dirmon
