#include "ui/file_dialog.h"

#include <utility>

#include <QFileDialog>

namespace dirmon {
namespace {
testing::FileAnswer g_answer;  // window thread only
}  // namespace

QString ChooseFile(QWidget* owner, FileDialogKind kind, const QString& start) {
  if (g_answer) return g_answer(kind, start);
  // QFileDialog asks before an existing file is replaced, and its open mode
  // only accepts files that exist. No file-type filter: every file is listed.
  if (kind == FileDialogKind::Open) return QFileDialog::getOpenFileName(owner, QString(), start);
  return QFileDialog::getSaveFileName(owner, QString(), start);
}

namespace testing {
void AnswerFileDialogs(FileAnswer answer) { g_answer = std::move(answer); }
}  // namespace testing

}  // namespace dirmon
