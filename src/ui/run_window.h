// The windowed program: the main window and its event loop.
#pragma once

#include <string>

#include <QStringList>

class QApplication;

namespace dirmon {

// The language the windows speak: Chinese, their own, unless the desktop
// prefers English.
enum class WindowLanguage { Chinese, English };

// The language for the desktop's UI languages, most wanted first, as
// QLocale::uiLanguages() gives them ("en-GB", "zh-Hans-CN", "C"): English
// when an English entry comes before any Chinese one, else Chinese.
WindowLanguage ChooseWindowLanguage(const QStringList& uiLanguages);

// Prepares the application for the windows: their language and Qt's own
// texts (standard buttons, the file chooser and its questions) in it, the
// program's name and icon for the desktop, and window titles exactly as
// each window sets them (no program name appended).
void PrepareWindowApplication(QApplication& app);

// Shows the main window and processes window events until it is closed.
// Returns the event loop's exit status. Call after the program has been
// started and its data files loaded, and before it ends: the watch is
// stopped and the window destroyed on return. `dataFilesProblem`: what
// loading the data files found wrong, told in a box as the window opens
// (empty when all is well).
int RunMainWindow(int& argc, char** argv, const std::string& dataFilesProblem);

}  // namespace dirmon
