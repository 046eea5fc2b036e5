// The windowed program: the main window and its event loop.
#pragma once

class QApplication;

namespace dirmon {

// Prepares the application for the windows: Qt's own texts (standard
// buttons, the file chooser and its questions) in Chinese, the program's
// name and icon for the desktop, and window titles exactly as each window
// sets them (no program name appended).
void PrepareWindowApplication(QApplication& app);

// Shows the main window and processes window events until it is closed.
// Returns the event loop's exit status. Call between StartProgram() and
// EndProgram(): the watch is stopped and the window destroyed on return.
int RunMainWindow(int& argc, char** argv);

}  // namespace dirmon
