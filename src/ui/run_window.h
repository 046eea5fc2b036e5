// The windowed program: the main window and its event loop.
#pragma once

namespace dirmon {

// Shows the main window and processes window events until it is closed.
// Returns the event loop's exit status. Call between StartProgram() and
// EndProgram(): the watch is stopped and the window destroyed on return.
int RunMainWindow(int& argc, char** argv);

}  // namespace dirmon
