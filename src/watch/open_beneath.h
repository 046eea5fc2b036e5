// Opening a path below a directory descriptor without following a symbolic
// link anywhere on the way: the inotify tree reaches its directories this
// way through the tree's names, and the watch helper reaches the directory
// it is asked to watch from "/".
#pragma once

#include <string_view>

namespace dirmon {

// Opens `relative` ("/"-separated names, none of them "." or "..") below the
// directory `base` with `flags` for its last name; every name on the way is
// a directory entered with O_PATH. A symbolic link anywhere, the last name
// included, fails (ELOOP or ENOTDIR). With openat2 and RESOLVE_NO_SYMLINKS
// where the kernel has it, else name by name; a path longer than the kernel
// takes at once is opened in pieces, each from the descriptor of the one
// before. An empty `relative` opens `base` itself. The descriptor, or -1
// with errno set.
int OpenBeneath(int base, std::string_view relative, int flags);

}  // namespace dirmon
