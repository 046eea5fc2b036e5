/*
 * Helpers for the settings window tests: sending any text as key events, writing and reading the
 * filter store as raw code page 936 records, converting those bytes to the UTF-8 that FilterText
 * holds, and a fixture that opens the settings window over a prepared main window. WriteStore and
 * StoreRecordsOnDisk open and close a store themselves, while OpenStoreRecords reads whatever
 * store is open at that moment, so it reads the one the settings window holds.
 */
#include "ui/settings_test_support.h"

#include <string>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "base/globals.h"
#include "settings/data_directory.h"
#include "settings/filter_store.h"
#include "text/cp936.h"
#include "ui/filter_list_model.h"
#include "ui/report_list.h"

using namespace dirmon;

namespace ui_test {
namespace {

// Walks the currently open store from its first record: RecordCount is taken once, and each pass
// reads kFilterField and moves on with SkipRecord. The field bytes are kept as they are, so
// entries stay code page 936 and compare directly with Gbk output.
Entries ReadRecords() {
  Entries records;
  GoFirstRecord();
  const int32_t count = RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::string field = ReadField(kFilterField);
    records.append(QByteArray(field.data(), static_cast<qsizetype>(field.size())));
    SkipRecord();
  }
  return records;
}

QByteArray Bytes(const std::string& text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

void TypeText(QWidget* widget, const QString& text) {
  // QTest::keyClicks takes Latin-1 only; a key event may carry any text.
  // A character outside the basic plane is one event with both halves.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A high surrogate with a unit after it takes two units, so a character such as 😀 goes out as
    // a single event. A lone high surrogate at the very end is sent on its own.
    const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
    // Steps past the low surrogate already sent with the pair.
    i += length - 1;
  }
}

QByteArray Gbk(const QString& text) { return Bytes(dirmon::Utf8ToCp936(text.toStdString())); }

void WriteStore(const QString& dataDir, const Entries& entries) {
  // The data directory is set first, so FilterStorePath names the file inside dataDir.
  dirmon::SetDataDirectory(dataDir.toStdString());
  EnsureFilterStore();
  QVERIFY(OpenStore(FilterStorePath()));
  for (const QByteArray& entry : entries) {
    QVERIFY(AddBlankRecord());
    QVERIFY(WriteField(kFilterField, std::string_view(entry.constData(), static_cast<size_t>(entry.size()))));
  }
  CloseStore();
}

Entries OpenStoreRecords() { return ReadRecords(); }

Entries StoreRecordsOnDisk(const QString& dataDir) {
  // list.edb is named from dataDir directly, leaving the current data directory alone. A store
  // that does not open gives a one-element marker list, so the caller's comparison fails and shows
  // the reason.
  if (!OpenStore(dataDir.toStdString() + "/list.edb")) {
    qWarning("the store in %s does not open", qPrintable(dataDir));
    return {QByteArray("<store does not open>")};
  }
  Entries records = ReadRecords();
  CloseStore();
  return records;
}

QByteArray FilterTextBytes() { return Bytes(*FilterText->Load()); }

QByteArray FilterTextOf(const Entries& entries) {
  QByteArray text;
  // The store's entries are code page 936; FilterText holds their UTF-8.
  for (const QByteArray& entry : entries) {
    // Each entry is converted to UTF-8 and followed by kFilterSeparator. An empty list gives empty
    // text, and {"A", "B"} gives A, separator, B, separator.
    text.append(Bytes(dirmon::Cp936ToUtf8(entry.toStdString())))
        .append(kFilterSeparator.data(), static_cast<qsizetype>(kFilterSeparator.size()));
  }
  return text;
}

// ---- FileChooserLog ----

FileChooserLog::FileChooserLog() {
  // Each request is logged before it is answered. Type answers and path answers are consumed from
  // the front, and an exhausted path queue answers with an empty QString.
  dirmon::testing::AnswerTypedFileDialogs([this](const dirmon::FileRequest& request, int* type) {
    requests.append({request.kind, request.start, request.types});
    if (!typeAnswers.isEmpty()) *type = typeAnswers.takeFirst();
    return answers.isEmpty() ? QString() : answers.takeFirst();
  });
}

FileChooserLog::~FileChooserLog() { dirmon::testing::AnswerFileDialogs({}); }

// ---- SettingsUnderTest ----

SettingsUnderTest::SettingsUnderTest(const std::function<void(const QString& dataDir)>& prepare)
    : m_main(prepare) {
  // m_main is built in the initializer list, so the main window exists before the settings window
  // is opened as its child.
  m_settings = dirmon::OpenSettingsWindow(m_main.window());
  (void)QTest::qWaitForWindowActive(m_settings.data());
}

dirmon::ReportList* SettingsUnderTest::List() const { return Child<dirmon::ReportList>("超级列表框1"); }

dirmon::FilterListModel* SettingsUnderTest::Rows() const { return qobject_cast<dirmon::FilterListModel*>(List()->Rows()); }

QAction* SettingsUnderTest::MenuAction(const char* text) const {
  return FindAction(m_settings->FilterMenu(), QString::fromUtf8(text));
}

Entries SettingsUnderTest::RowEntries() const {
  Entries entries;
  for (int row = 0; row < List()->RowCount(); ++row) entries.append(Bytes(List()->GetCellText(row, 1)));
  return entries;
}

QList<int> SettingsUnderTest::RowValues() const {
  QList<int> values;
  for (int row = 0; row < List()->RowCount(); ++row) values.append(Rows()->GetRowValue(row));
  return values;
}

QString SettingsUnderTest::RowChecks() const {
  QString checks;
  for (int row = 0; row < List()->RowCount(); ++row) checks.append(QString::number(Rows()->GetRowCheck(row)));
  return checks;
}

void SettingsUnderTest::Click(const char* name) {
  auto* button = Child<QPushButton>(name);
  QVERIFY2(button != nullptr, name);
  QTest::mouseClick(button, Qt::LeftButton);
}

void SettingsUnderTest::Type(const QString& text) {
  auto* box = Child<QLineEdit>("编辑框1");
  QTest::mouseClick(box, Qt::LeftButton);
  QTRY_VERIFY(box->hasFocus());
  TypeText(box, text);
}

void SettingsUnderTest::Select(int row) {
  // A negative row clears both the selection and the current index, so SelectedRow reports -1
  // afterwards.
  if (row < 0) {
    List()->clearSelection();
    List()->setCurrentIndex({});
    return;
  }
  ui_test::Click(List(), row);
}

}  // namespace ui_test
