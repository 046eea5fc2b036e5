// The main window on the keyboard: Enter in the path box starts monitoring,
// Ctrl+C, Delete and Enter act on the record list's selected rows. (The
// list's own moves, Home and End included, are the report list's; Enter in
// the directory box is the directory box's.)
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "eventlog/row_sink.h"
#include "ui/main_window.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {

// Hands the key presses of one control to a routine first; what the routine
// takes never reaches the control.
class KeyHandler : public QObject {
 public:
  KeyHandler(QWidget* control, std::function<bool(const QKeyEvent&)> handle)
      : QObject(control), m_handle(std::move(handle)) {
    control->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    // A key the routine takes is also claimed before it could be taken as
    // a shortcut elsewhere in the window.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!m_handle(*key)) return false;
      if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return false;
      }
      return true;
    }
    return false;
  }

 private:
  std::function<bool(const QKeyEvent&)> m_handle;
};

std::vector<int> SelectedRows(const ReportList* list) {
  std::vector<int> rows;
  if (list->selectionModel() == nullptr) return rows;
  for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool IsDeleteKey(const QKeyEvent& key) {
  return key.key() == Qt::Key_Delete && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool IsEnterKey(const QKeyEvent& key) {
  return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
         (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void MainWindow::ConnectKeys() {
  // The window's Enter never moves the focus; in the path box it starts.
  connect(m_pathBox, &QLineEdit::returnPressed, this, &MainWindow::StartMonitoring);
  // The label introduces the path box: a screen reader names the box by it.
  m_pathLabel->setBuddy(m_pathBox);

  new KeyHandler(m_list, [this](const QKeyEvent& key) {
    // A ShortcutOverride only asks whether the key is taken: answer it
    // without acting, the key press itself follows.
    const bool act = key.type() == QEvent::KeyPress;
    if (key.matches(QKeySequence::Copy)) {
      if (act) CopySelectedRows();
      return true;
    }
    if (IsDeleteKey(key)) {
      if (act) DeleteSelectedRows();
      return true;
    }
    // Enter shows the selected row's file, as "定位文件(&F)" does.
    if (IsEnterKey(key)) {
      if (act) LocateFile();
      return true;
    }
    return false;
  });
}

void MainWindow::CopySelectedRows() {
  // Nothing selected: the clipboard keeps what it holds.
  QStringList lines;
  for (int row : SelectedRows(m_list)) {
    if (const ListRow* record = m_rows->Row(row)) lines.append(Text(record->LineText()));
  }
  if (!lines.isEmpty()) QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void MainWindow::DeleteSelectedRows() {
  const std::vector<int> rows = SelectedRows(m_list);
  if (rows.empty()) return;
  // From the last, so each index still names its row.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    m_list->selectionModel()->select(m_list->model()->index(*row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DeleteRecord();
  }
  m_list->SelectRow(std::min(rows.front(), m_list->RowCount() - 1));
}

}  // namespace dirmon
