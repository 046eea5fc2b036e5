// The record menu and the commands on the record list's rows.
#include <string>

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

#include "eventlog/row_sink.h"
#include "ui/file_manager.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {

void SetClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

}  // namespace

void MainWindow::ShowRecordMenu() {
  // A row that has a time can be copied, shown and deleted; with no row
  // selected there is nothing to act on. A row of a deleted file can still
  // be shown: the folder that held it opens.
  const bool hasRow = !m_list->GetCellText(m_list->SelectedRow(), kTimeColumn).empty();
  m_deleteAction->setEnabled(hasRow);
  m_copyMenu->menuAction()->setEnabled(hasRow);
  m_locateAction->setEnabled(hasRow);
  m_menu->popup(QCursor::pos());
}

void MainWindow::CopyRow() {
  // No quoting: a comma inside the path is copied as it stands.
  const ListRow* row = m_rows->Row(m_list->SelectedRow());
  if (row != nullptr) SetClipboardText(Text(row->LineText()));
}

void MainWindow::CopyPath() {
  const ListRow* row = m_rows->Row(m_list->SelectedRow());
  // The path as it is, to be pasted where a file is named: a newline or a
  // bidirectional mark in a name is copied as itself, not as the escape
  // the row shows.
  if (row != nullptr) SetClipboardText(Text(row->PathAsText()));
}

void MainWindow::LocateFile() {
  // A rename row's file now lives under its new path.
  const ListRow* row = m_rows->Row(m_list->SelectedRow());
  if (row == nullptr || row->NewPath().empty()) return;
  ShowInFileManager(std::string(row->NewPath()), this);
}

void MainWindow::DeleteRecord() {
  // The sink keeps RowCursor equal to the number of rows.
  m_list->DeleteRow(m_list->SelectedRow());
}

void MainWindow::ClearRecords() { m_list->DeleteAllRows(); }

void MainWindow::ShowAbout() {
  const QString text = Tr("\n作用：监视指定目录中的文件操作（如：创建、修改、删除）\n"
                          "\n程序：目录监控（dirmon）\n"
                          "\n版本：%1\n"
                          "\n许可证：%2\n")
                           .arg(QStringLiteral(DIRMON_VERSION), QStringLiteral(DIRMON_LICENSE));
  ShowMessage(nullptr, QString::fromUtf8(kAboutTitle), text);
}

void MainWindow::OpenMakerPage() { QDesktopServices::openUrl(QUrl(QStringLiteral(DIRMON_PROJECT_PAGE))); }

}  // namespace dirmon
