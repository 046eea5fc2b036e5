// The open and save file chooser of the settings window's import and export
// and of the record list's save.
//
// Every chooser the windows show goes through ChooseFile, so tests can
// answer it instead of a person (a dialog that waits for a click would hang
// them).
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

class QWidget;

namespace dirmon {

enum class FileDialogKind {
  Open,  // an existing file
  Save,  // any name; replacing an existing file asks for confirmation first
};

struct FileRequest {
  FileDialogKind kind = FileDialogKind::Open;
  // A full path, or a folder to start in; empty: the user's home folder
  // (never the program's working directory, which is the program's own
  // folder when it is started from a menu).
  QString start;
  // The file types offered, in Qt's "name (*.a *.b)" form, the first
  // chosen at first; none: every file is listed, no choice.
  QStringList types;
};

// Shows the chooser with no title of its own. Returns the chosen full path,
// or the empty string when the person cancelled; `type`, when given, is set
// to the index of the type chosen (0 when none was offered).
QString ChooseFile(QWidget* owner, const FileRequest& request, int* type = nullptr);
QString ChooseFile(QWidget* owner, FileDialogKind kind, const QString& start);

namespace testing {
// While an answer routine is set, ChooseFile hands each request to it and
// returns its answer (empty: cancelled) instead of showing a chooser. An
// empty routine shows choosers again. The kind and start are those of the
// request, start filled in as the chooser would start.
using FileAnswer = std::function<QString(FileDialogKind kind, const QString& start)>;
void AnswerFileDialogs(FileAnswer answer);
// The same with the whole request; the routine may set `type` (0 at first)
// to the index of the type the person picked.
using TypedFileAnswer = std::function<QString(const FileRequest& request, int* type)>;
void AnswerTypedFileDialogs(TypedFileAnswer answer);
}  // namespace testing

}  // namespace dirmon
