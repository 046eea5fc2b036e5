// The open and save file chooser of the settings window's import and export.
//
// Every chooser the windows show goes through ChooseFile, so tests can
// answer it instead of a person (a dialog that waits for a click would hang
// them).
#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace dirmon {

enum class FileDialogKind {
  Open,  // an existing file
  Save,  // any name; replacing an existing file asks for confirmation first
};

// Shows the chooser with no title of its own, every file listed and `start`
// (a full path, or empty) filled in. Returns the chosen full path, or the
// empty string when the person cancelled.
QString ChooseFile(QWidget* owner, FileDialogKind kind, const QString& start);

namespace testing {
// While an answer routine is set, ChooseFile hands each request to it and
// returns its answer (empty: cancelled) instead of showing a chooser. An
// empty routine shows choosers again.
using FileAnswer = std::function<QString(FileDialogKind kind, const QString& start)>;
void AnswerFileDialogs(FileAnswer answer);
}  // namespace testing

}  // namespace dirmon
