// What the settings window tests share: a main window on fresh data files
// with its settings window open, file choosers answered instead of shown,
// and the filter store and FilterText read back as bytes.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "ui/file_dialog.h"
#include "ui/settings_window.h"
#include "ui/ui_test_support.h"

class QAction;

namespace dirmon {
class FilterListModel;
}  // namespace dirmon

namespace ui_test {

using Entries = QList<QByteArray>;  // code page 936 bytes

// Code page 936 bytes of a UTF-8 text.
QByteArray Gbk(const QString& text);

// Types `text` (any characters) into `widget` key by key.
void TypeText(QWidget* widget, const QString& text);

// Writes a fresh filter store holding `entries` into `dataDir`.
void WriteStore(const QString& dataDir, const Entries& entries);

// The records of the store the settings window holds open, read through
// the store.
Entries OpenStoreRecords();
// The records of the store file in `dataDir`, read through a store opened
// for this alone (no window may hold it open).
Entries StoreRecordsOnDisk(const QString& dataDir);

// FilterText now, and the FilterText of these entries.
QByteArray FilterTextBytes();
QByteArray FilterTextOf(const Entries& entries);

// Answers every file chooser while it lives: with the next of `answers`
// (an empty answer, or none left, is a cancel), recording each request.
class FileChooserLog {
 public:
  FileChooserLog();
  ~FileChooserLog();

  struct Request {
    dirmon::FileDialogKind kind;
    QString start;
    QStringList types;
  };
  QList<QString> answers;
  // The type picked with each answer, by its index (none left: the first).
  QList<int> typeAnswers;
  QList<Request> requests;
};

// A main window on fresh data files, and its settings window shown and
// active.
class SettingsUnderTest {
 public:
  explicit SettingsUnderTest(const std::function<void(const QString& dataDir)>& prepare = {});

  WindowUnderTest& main() { return m_main; }
  dirmon::SettingsWindow* window() const { return m_settings.data(); }
  QString DataDir() const { return m_main.DataDir(); }
  MessageLog& messages() { return m_main.messages(); }

  template <typename T>
  T* Child(const char* name) const {
    return m_settings->findChild<T*>(QString::fromUtf8(name));
  }
  dirmon::ReportList* List() const;
  dirmon::FilterListModel* Rows() const;
  QAction* MenuAction(const char* text) const;

  // Column 1 of every row, each row's value, each row's check ("1"/"0").
  Entries RowEntries() const;
  QList<int> RowValues() const;
  QString RowChecks() const;

  // Clicks the button with that name.
  void Click(const char* name);
  // Clicks into the entry box and types `text`.
  void Type(const QString& text);
  // Selects one row (-1: none) as a click would.
  void Select(int row);

 private:
  WindowUnderTest m_main;
  QPointer<dirmon::SettingsWindow> m_settings;
};

}  // namespace ui_test
