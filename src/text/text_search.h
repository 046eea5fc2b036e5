// Searching, trimming and splitting the system's texts (UTF-8 bytes, exactly
// as names are on disk) character by character.
//
// A character is a well-formed UTF-8 sequence, or any single byte that does
// not begin one (text/utf8.h). A match begins and ends only where characters
// begin, so part of a character is never found on its own. Comparisons are
// byte-exact and case-sensitive. A text is the whole view; an empty view is
// the missing text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

// The separator of path components in the system's paths: directory entries
// of the filter list end in it, and a watched directory's paths are built
// with it.
inline constexpr char kPathSeparator = '/';

// The 1-based byte position of the first occurrence of `part` in `text` that
// begins at a character boundary, or -1. An empty part is found at 1 in a
// non-empty text and nowhere in the empty text.
int FindText(std::string_view text, std::string_view part);

// Like FindText, but the position of the last such occurrence.
int FindLastText(std::string_view text, std::string_view part);

// `text` without its leading and trailing runs of half-width spaces (U+0020)
// and full-width spaces (U+3000), in any mix. Nothing else is removed.
std::string TrimSpaces(std::string_view text);
// The same, as a view into `text`.
std::string_view TrimSpacesView(std::string_view text);

// The pieces of `text` between occurrences of `separator` (found at character
// boundaries). Adjacent separators give an empty piece; the bytes after the
// last separator are a piece only when there are any, so a text ending in the
// separator has no empty last piece, and the empty text has no pieces. An
// empty separator cuts nothing: a non-empty text is then its own one piece.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);
// The same pieces, as views into `text`.
std::vector<std::string_view> SplitTextViews(std::string_view text, std::string_view separator);

}  // namespace dirmon
