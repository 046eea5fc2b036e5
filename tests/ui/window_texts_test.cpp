#include <functional>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "eventlog/row_sink.h"
#include "ui/directory_box.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/settings_test_support.h"
#include "ui/settings_window.h"
#include "ui/ui_test_support.h"

namespace ui_test {

// What the windows say and how they look: exact titles, message boxes and
// Qt's own dialogs in Chinese, a time column that holds a whole time, a
// disabled path box that looks disabled, and a name for every control.
class WindowTextsTest : public QObject {
  Q_OBJECT
 private slots:
  void titlesAreExactlyTheWindowsOwn();
  void messageBoxesHaveNoIconAndSayOk_data();
  void messageBoxesHaveNoIconAndSayOk();
  void fileChooserAndItsQuestionSpeakChinese();
  void timeColumnHoldsAWholeTime_data();
  void timeColumnHoldsAWholeTime();
  void disabledPathBoxLooksDisabled();
  void everyControlHasAnAccessibleName();
};

namespace {

// Runs `act` on the next modal window of type T, from the event loop of
// whatever waits for it (a box's or a dialog's own), for at most kWaitMs.
template <typename T>
void OnNextModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  auto* tries = new int(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
    auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (modal == nullptr && ++*tries < kWaitMs / 20) return;
    // Stopped before acting: `act` may wait in an event loop of its own.
    timer->stop();
    timer->deleteLater();
    delete tries;
    if (modal != nullptr) act(modal);
  });
  timer->start(20);
}

struct BoxSeen {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool iconPixmapEmpty = false;
  QStringList buttons;
};

// Reads the next message box and confirms it with its first button.
void ReadNextBox(BoxSeen* seen) {
  OnNextModal<QMessageBox>([seen](QMessageBox* box) {
    seen->seen = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->iconPixmapEmpty = box->iconPixmap().isNull();
    for (QAbstractButton* button : box->buttons()) seen->buttons.append(button->text());
    box->buttons().first()->click();
  });
}

QStringList ButtonTexts(QWidget* dialog) {
  QStringList texts;
  for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) texts.append(button->text());
  return texts;
}

constexpr char kWidestTime[] = "2026年12月12日12时47分43秒";

}  // namespace

// No program name is set for Qt to append to titles ("设置 — 目录监控"): a
// title is the window's own.
void WindowTextsTest::titlesAreExactlyTheWindowsOwn() {
  const QString name = QApplication::applicationName();
  QApplication::setApplicationName(QStringLiteral("probe"));
  // Without a display name of its own, the application's name stands in.
  const QString displayName = QApplication::applicationDisplayName();
  QApplication::setApplicationName(name);
  QCOMPARE(displayName, QStringLiteral("probe"));

  SettingsUnderTest s;
  QCOMPARE(s.main().window()->windowTitle(), QStringLiteral("目录监控"));
  QCOMPARE(s.window()->windowTitle(), QStringLiteral("设置"));
}

void WindowTextsTest::messageBoxesHaveNoIconAndSayOk_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("text");  // empty: not compared
  QTest::newRow("about") << "about" << "About Morvel" << "";
  QTest::newRow("start without a path") << "start" << "提示:" << "无法监视该目录：没有指定目录";
  QTest::newRow("export") << "export" << "信息:" << "导出成功！";
  QTest::newRow("import") << "import" << "信息:" << "导入成功！";
}

// The boxes as a person sees them, not caught before they are shown.
void WindowTextsTest::messageBoxesHaveNoIconAndSayOk() {
  QFETCH(QString, command);
  QFETCH(QString, title);
  QFETCH(QString, text);
  QTemporaryDir files;
  const QString file = files.filePath("list.txt");
  QVERIFY(WriteFile(file, "/a/\r\n"));
  SettingsUnderTest s;
  FileChooserLog chooser;
  chooser.answers = {file};
  dirmon::testing::AnswerMessages({});  // shown for real

  BoxSeen box;
  ReadNextBox(&box);
  if (command == "about") {
    s.main().window()->ShowAbout();
  } else if (command == "start") {
    s.main().Child<QLineEdit>("编辑框1")->clear();
    s.main().window()->StartMonitoring();
  } else if (command == "export") {
    s.window()->ExportFilterList();
  } else {
    s.window()->ImportFilterList();
  }
  QTRY_VERIFY_WITH_TIMEOUT(box.seen, kWaitMs);

  QCOMPARE(box.title, title);
  if (!text.isEmpty()) QCOMPARE(box.text, text);
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QVERIFY(box.iconPixmapEmpty);
  QCOMPARE(box.buttons, QStringList({"确定"}));
}

// Qt's file chooser and its question before replacing a file are in
// Chinese, as the rest of the program is.
void WindowTextsTest::fileChooserAndItsQuestionSpeakChinese() {
  QTemporaryDir files;
  const QString existing = files.filePath("filters.txt");
  QVERIFY(WriteFile(existing, "x"));
  QWidget owner;

  QString openTitle;
  QStringList openButtons;
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    openTitle = dialog->windowTitle();
    openButtons = ButtonTexts(dialog);
    dialog->reject();
  });
  QCOMPARE(dirmon::ChooseFile(&owner, dirmon::FileDialogKind::Open, existing), QString());
  QCOMPARE(openTitle, QStringLiteral("打开"));
  QCOMPARE(openButtons, QStringList({"打开(&O)", "取消"}));

  QString saveTitle;
  QStringList saveButtons;
  QString fileNameLabel;
  BoxSeen question;
  OnNextModal<QFileDialog>([&](QFileDialog* dialog) {
    saveTitle = dialog->windowTitle();
    saveButtons = ButtonTexts(dialog);
    fileNameLabel = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
    // Choosing the existing file asks first; the first button says yes.
    ReadNextBox(&question);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(existing);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own, through QDialog's
  });
  QCOMPARE(dirmon::ChooseFile(&owner, dirmon::FileDialogKind::Save, QString()), existing);
  QCOMPARE(saveTitle, QStringLiteral("另存为"));
  QCOMPARE(saveButtons, QStringList({"保存(&S)", "取消"}));
  QCOMPARE(fileNameLabel, QStringLiteral("文件名称(&N)："));
  QVERIFY(question.seen);
  QCOMPARE(question.text, QStringLiteral("filters.txt 已存在。\n您想要替换它吗？"));
  QCOMPARE(question.buttons, QStringList({"是(&Y)", "否(&N)"}));
}

void WindowTextsTest::timeColumnHoldsAWholeTime_data() {
  QTest::addColumn<int>("pixels");  // 0: the window's own font
  QTest::addColumn<bool>("bold");
  QTest::newRow("the window's font") << 0 << false;
  QTest::newRow("16 px") << 16 << false;
  QTest::newRow("22 px bold") << 22 << true;
}

void WindowTextsTest::timeColumnHoldsAWholeTime() {
  QFETCH(int, pixels);
  QFETCH(bool, bold);
  WindowUnderTest w;
  dirmon::ReportList* list = w.List();
  if (pixels > 0) {
    QFont font = list->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    list->setFont(font);
  }
  const QString time = QString::fromUtf8(kWidestTime);
  dirmon::ListRows().Append(dirmon::ListRow(kWidestTime, dirmon::RowKind::Modified, "/data/a.txt"));
  QTRY_COMPARE_WITH_TIMEOUT(list->RowCount(), 1, kWaitMs);

  const QFontMetrics metrics(list->font());
  const int width = list->columnWidth(dirmon::kTimeColumn);
  QVERIFY(width >= 170);
  QVERIFY2(width >= metrics.horizontalAdvance(time), qPrintable(QString::number(width)));
  // What the list itself needs for the cell, margins and grid included.
  const int needed = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(dirmon::kTimeColumn);
  QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2 (text %3)").arg(width).arg(needed).arg(metrics.horizontalAdvance(time))));
  // And the cell is drawn whole, not cut short with "…".
  const int textMargin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  QCOMPARE(metrics.elidedText(time, Qt::ElideRight, width - 2 * textMargin - 1), time);
  // The other columns keep their widths.
  QCOMPARE(list->columnWidth(dirmon::kKindColumn), 80);
  QCOMPARE(list->columnWidth(dirmon::kPathColumn), 400);
}

// Disabled while monitoring, the path box and the directory box take the
// desktop's disabled colours instead of staying black on white.
void WindowTextsTest::disabledPathBoxLooksDisabled() {
  QTemporaryDir watched;
  WindowUnderTest w;
  auto* pathBox = w.Child<QLineEdit>("编辑框1");
  auto* dirBox = w.Child<dirmon::DirectoryBox>("目录框1");
  QCOMPARE(pathBox->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::black));
  QCOMPARE(pathBox->palette().color(QPalette::Active, QPalette::Base), QColor(Qt::white));
  QCOMPARE(dirBox->palette().color(QPalette::Active, QPalette::Base), QColor(Qt::white));

  w.StartOn(watched.path());
  QVERIFY(w.window()->Monitoring());
  QVERIFY(!pathBox->isEnabled());
  const QPalette desktop = QApplication::palette(pathBox);
  for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base}) {
    QCOMPARE(pathBox->palette().color(QPalette::Disabled, role), desktop.color(QPalette::Disabled, role));
  }
  QVERIFY(pathBox->palette().color(QPalette::Disabled, QPalette::Text) != QColor(Qt::black));
  QCOMPARE(dirBox->palette().color(QPalette::Disabled, QPalette::Base),
           QApplication::palette(dirBox).color(QPalette::Disabled, QPalette::Base));
}

// A screen reader finds a name on every control: its caption, or the
// caption of the label before it, or its name on the form.
void WindowTextsTest::everyControlHasAnAccessibleName() {
  SettingsUnderTest s;
  for (QWidget* window : {static_cast<QWidget*>(s.main().window()), static_cast<QWidget*>(s.window())}) {
    for (QWidget* control : window->findChildren<QWidget*>()) {
      const QString name = control->objectName();
      if (name.isEmpty() || name.startsWith("qt_") || control->window() != window) continue;
      // A label that shows nothing (a status line between two messages)
      // has nothing to name; it is named by its text once it has one.
      if (auto* label = qobject_cast<QLabel*>(control); label && label->text().isEmpty() && label->pixmap().isNull()) {
        continue;
      }
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
      QVERIFY2(accessible != nullptr, qPrintable(name));
      QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(name));
    }
  }
  auto name = [](QWidget* control) { return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name); };
  QCOMPARE(name(s.main().Child<QWidget>("编辑框1")), QStringLiteral("监控指定目录："));
  QCOMPARE(name(s.main().Child<QWidget>("超级列表框1")), QStringLiteral("超级列表框1"));
  QCOMPARE(name(s.main().Child<QWidget>("目录框1")), QStringLiteral("目录框1"));
  QCOMPARE(name(s.main().Child<QWidget>("取消监控")), QStringLiteral("取消监视"));
  QCOMPARE(name(s.main().Child<QWidget>("图片框1")), QStringLiteral("图片框1"));
  QCOMPARE(name(s.Child<QWidget>("超级列表框1")), QStringLiteral("超级列表框1"));
  QCOMPARE(name(s.Child<QWidget>("编辑框1")), QStringLiteral("编辑框1"));
  QCOMPARE(name(s.Child<QWidget>("按钮7")), QStringLiteral("确定"));
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::WindowTextsTest)

#include "window_texts_test.moc"
