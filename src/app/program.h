// Start-up and shutdown, shared by both front ends (the window and
// dirmon-log). The only layer that knows every core part: it enters the
// program's directory, builds the globals, prepares the data files and, at
// the end, stops the watch before anything it uses is released.
#pragma once

#include <string>

#include "settings/data_files.h"

namespace dirmon {

// Makes the program's own directory current and builds the globals.
void StartProgram();

// Prepares the data files and loads the settings, in this order: makes sure
// the filter store exists, writes the options file's defaults when there is
// none, loads FilterText from the store (also from one that can only be
// read) and reads the event-kind switches. dirmon-log, which has no
// settings window to switch them on, shows all four kinds when it has no
// options file it can read. Rows leave out the program's own temporary
// files in the data directory from here on.
//
// Returns the one text the front end shows about the data files
// (DataFilesProblem), empty when all is well.
std::string LoadDataFiles(FrontEnd frontEnd);

// Ends any watch, joins its threads, and releases the globals. Safe to call
// more than once.
void EndProgram();

}  // namespace dirmon
