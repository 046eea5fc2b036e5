// Start-up and shutdown of the program shell, shared by both front ends.
#pragma once

namespace dirmon {

// Makes the program's own directory current and builds the globals.
void StartProgram();

// Ends any watch, joins its threads, and releases the globals. Runs once.
void EndProgram();

}  // namespace dirmon
