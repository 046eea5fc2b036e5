#include "ui/message_box.h"

#include <utility>

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>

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
  // Said in the program's own words, whether or not Qt's translation is
  // installed.
  box.button(QMessageBox::Ok)->setText(Tr(kOkText));
  box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // The box sizes itself to its layout when shown: a spacer across the
  // bottom holds it at its narrowest width.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(kMessageBoxMinimumWidth, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

namespace testing {
void AnswerMessages(MessageAnswer answer) { g_answer = std::move(answer); }
}  // namespace testing

}  // namespace dirmon
