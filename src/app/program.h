// Start-up and shutdown, shared by both front ends (the window and
// dirmon-log). The only layer that knows every core part: it enters the
// program's directory, builds the globals, prepares the data files and, at
// the end, stops the watch before anything it uses is released.
#pragma once

namespace dirmon {

// Makes the program's own directory current and builds the globals.
void StartProgram();

// Prepares the data files and loads the settings, in this order: makes sure
// the filter store exists, writes the options file's defaults when there is
// none, loads FilterText from the store and reads the event-kind switches.
// False when the filter store could not be opened (FilterText stays empty);
// the caller tells the user kStoreOpenFailedMessage.
bool LoadDataFiles();

// Ends any watch, joins its threads, and releases the globals. Safe to call
// more than once.
void EndProgram();

}  // namespace dirmon
