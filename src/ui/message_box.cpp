#include "ui/message_box.h"

#include <utility>

#include <QMessageBox>

namespace dirmon {
namespace {
testing::MessageAnswer g_answer;  // window thread only
}  // namespace

void ShowMessage(QWidget* owner, const QString& title, const QString& text) {
  if (g_answer) {
    g_answer(title, text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
  box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  box.exec();
}

namespace testing {
void AnswerMessages(MessageAnswer answer) { g_answer = std::move(answer); }
}  // namespace testing

}  // namespace dirmon
