// Where the data files "setting.ini" and "list.edb" live.
#pragma once

#include <string>

namespace dirmon {

// The directory that holds the data files, without a trailing "/": the
// program file's directory when that is the user's own folder (owned by the
// user who runs it, writable, not under /usr, /bin, /sbin, /opt, /snap or
// /app, and not the bin folder of an installation), so a program run from
// its build folder or unpacked into a folder keeps its settings beside it;
// otherwise the per-user configuration directory $XDG_CONFIG_HOME/dirmon
// (~/.config/dirmon when the variable is unset or not absolute), created as
// needed. Every reader and writer of the data files asks here.
std::string DataDirectory();

// Why `dir`, the per-user configuration directory above, could not be
// created when it was last needed (EACCES when ~/.config may not be
// written); 0 when it was created or found, or was never tried.
int DataDirectoryCreateError(const std::string& dir);

// Points DataDirectory at `dir` (no trailing "/"), as DIRMON_DATA_DIR does
// for dirmon-log; the empty string restores the choice above.
void SetDataDirectory(std::string dir);

// Makes DataDirectory choose as for a program file in `dir` (an installed
// one: "/usr/bin"); the empty string returns to the running program's.
void SetProgramDirectoryForTesting(std::string dir);

// The choice DataDirectory makes for a program file in `runDirectory`.
std::string DataDirectoryFor(const std::string& runDirectory);

}  // namespace dirmon
