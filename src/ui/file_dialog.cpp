/*
 * Sends every file chooser through one function. It either shows Qt's open or save dialog or, when
 * a test has set an answer routine, hands the request to that routine. The start folder is filled
 * in before either case, so a routine sees the same start a dialog would, and the type index is
 * reported the same way.
 */
#include "ui/file_dialog.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFileDialog>

namespace dirmon {
namespace {
// Empty while no test answer is set. AnswerFileDialogs stores its routine here, wrapped as a typed
// one.
testing::TypedFileAnswer g_answer;  // window thread only
}  // namespace

QString ChooseFile(QWidget* owner, const FileRequest& request, int* type) {
  FileRequest shown = request;
  if (shown.start.isEmpty()) shown.start = QDir::homePath();
  int chosen = 0;
  QString path;
  if (g_answer) {
    path = g_answer(shown, &chosen);
  } else {
    // QFileDialog asks before an existing file is replaced, and its open
    // mode only accepts files that exist.
    const QString filter = shown.types.join(QStringLiteral(";;"));
    QString selected = shown.types.isEmpty() ? QString() : shown.types.first();
    if (shown.kind == FileDialogKind::Open) {
      path = QFileDialog::getOpenFileName(owner, QString(), shown.start, filter, &selected);
    } else {
      path = QFileDialog::getSaveFileName(owner, QString(), shown.start, filter, &selected);
    }
    // indexOf returns -1 when no types were offered or the selected filter is not among them; that
    // is clamped to 0.
    chosen = static_cast<int>(std::max<qsizetype>(0, shown.types.indexOf(selected)));
  }
  if (type != nullptr) *type = chosen;
  return path;
}

QString ChooseFile(QWidget* owner, FileDialogKind kind, const QString& start) {
  return ChooseFile(owner, FileRequest{kind, start, {}});
}

namespace testing {
void AnswerFileDialogs(FileAnswer answer) {
  if (!answer) {
    g_answer = nullptr;
    return;
  }
  // The wrapper ignores the type pointer, so the chosen index stays 0.
  g_answer = [answer = std::move(answer)](const FileRequest& request, int*) {
    return answer(request.kind, request.start);
  };
}
void AnswerTypedFileDialogs(TypedFileAnswer answer) { g_answer = std::move(answer); }
}  // namespace testing

}  // namespace dirmon
