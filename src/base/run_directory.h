// Where the program file lives.
#pragma once

#include <string>

namespace dirmon {

// The directory that holds the running program file, without a trailing "/"
// ("/" itself for a program at the root). Read from /proc/self/exe.
std::string RunDirectory();

// Makes RunDirectory the current directory, as start-up does. False when the
// directory cannot be entered.
bool EnterRunDirectory();

}  // namespace dirmon
