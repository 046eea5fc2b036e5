// The windows' language. Chinese is the windows' own and stays exactly as
// it is in a Chinese or C locale; a desktop that puts English first gets
// English windows, menus, messages and kind texts, while what the program
// writes (copied rows, saved rows) stays the same in every language.
//
// The desktop's languages are read once, when the application starts, so
// ctest runs this program once per language (ui.WindowLanguageTest in the C
// locale, .en with LANGUAGE=en, .zh_CN with LANGUAGE=zh_CN) and tells it
// which language to expect in DIRMON_TEST_LANGUAGE.
#include <functional>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "eventlog/row_sink.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/record_tools.h"
#include "ui/report_list.h"
#include "ui/run_window.h"
#include "ui/settings_test_support.h"
#include "ui/settings_window.h"
#include "ui/ui_test_support.h"

Q_DECLARE_METATYPE(dirmon::WindowLanguage)

namespace ui_test {

class WindowLanguageTest : public QObject {
  Q_OBJECT
 private slots:
  void languageFollowsTheDesktopsList_data();
  void languageFollowsTheDesktopsList();
  void windowsSpeakTheExpectedLanguage();
  void captionsAreInTheWindowsLanguage();
  void toolsBarControlsAreWholeAtTheFirstSize();
  void recordMenuIsInTheWindowsLanguage();
  void messageBoxesAreInTheWindowsLanguage_data();
  void messageBoxesAreInTheWindowsLanguage();
  void qtsOwnButtonsFollowTheWindows();
  void kindIsShownTranslatedButCopiedAndSavedAsRecorded();
  void englishWindowsShowNoChinese();
};

namespace {

bool ExpectEnglish() { return qEnvironmentVariable("DIRMON_TEST_LANGUAGE") == QStringLiteral("en"); }

// The Chinese text, or in English windows the English one.
QString Expected(const char* chinese, const char* english) {
  return QString::fromUtf8(ExpectEnglish() ? english : chinese);
}
QStringList Expected(const QStringList& chinese, const QStringList& english) {
  return ExpectEnglish() ? english : chinese;
}

// Reads the next modal message box, as shown to a person, and confirms it.
void ReadNextBox(QString* title, QString* text, QStringList* buttons) {
  auto* timer = new QTimer;
  auto* tries = new int(0);
  QObject::connect(timer, &QTimer::timeout, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && ++*tries < kWaitMs / 20) return;
    timer->stop();
    timer->deleteLater();
    delete tries;
    if (box == nullptr) return;
    *title = box->windowTitle();
    *text = box->text();
    for (QAbstractButton* button : box->buttons()) buttons->append(button->text());
    box->buttons().first()->click();
  });
  timer->start(20);
}

// Every text a person can read in `window` and the widgets and menus in it.
QStringList ReadableTexts(QWidget* window) {
  QStringList texts = {window->windowTitle()};
  const auto add = [&texts](const QString& text) {
    if (!text.isEmpty()) texts.append(text);
  };
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    add(widget->toolTip());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
    if (auto* box = qobject_cast<QLineEdit*>(widget)) add(box->placeholderText());
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
    }
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      add(menu->title());
      for (const QString& item : MenuLayout(menu)) add(item);
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
      for (int column = 0; column < view->model()->columnCount(); ++column) {
        add(view->model()->headerData(column, Qt::Horizontal).toString());
      }
    }
  }
  return texts;
}

// The row of the list whose path ends in `name`, or -1.
int RowEndingIn(dirmon::ReportList* list, const QString& name) {
  for (int row = 0; row < list->RowCount(); ++row) {
    if (QString::fromStdString(list->GetCellText(row, dirmon::kPathColumn)).endsWith(name)) return row;
  }
  return -1;
}

}  // namespace

void WindowLanguageTest::languageFollowsTheDesktopsList_data() {
  using dirmon::WindowLanguage;
  QTest::addColumn<QStringList>("uiLanguages");
  QTest::addColumn<WindowLanguage>("language");
  QTest::newRow("C locale") << QStringList{"C"} << WindowLanguage::Chinese;
  QTest::newRow("nothing") << QStringList{} << WindowLanguage::Chinese;
  QTest::newRow("Chinese") << QStringList{"zh-CN", "zh-Hans-CN", "zh"} << WindowLanguage::Chinese;
  QTest::newRow("Taiwan, then English") << QStringList{"zh-TW", "zh-Hant-TW", "en"} << WindowLanguage::Chinese;
  QTest::newRow("American English") << QStringList{"en-US", "en-Latn-US", "en"} << WindowLanguage::English;
  QTest::newRow("British, then Chinese") << QStringList{"en-GB", "zh", "zh-CN"} << WindowLanguage::English;
  QTest::newRow("German, then English") << QStringList{"de-DE", "de", "en-US"} << WindowLanguage::English;
  QTest::newRow("French, then Chinese") << QStringList{"fr", "zh-CN", "en"} << WindowLanguage::Chinese;
  QTest::newRow("French only") << QStringList{"fr-FR", "fr"} << WindowLanguage::Chinese;
  QTest::newRow("underscore form") << QStringList{"en_AU"} << WindowLanguage::English;
  QTest::newRow("a name that only starts like English") << QStringList{"eng", "zh"} << WindowLanguage::Chinese;
}

void WindowLanguageTest::languageFollowsTheDesktopsList() {
  QFETCH(QStringList, uiLanguages);
  QFETCH(dirmon::WindowLanguage, language);
  QCOMPARE(dirmon::ChooseWindowLanguage(uiLanguages), language);
}

// The environment ctest gives this run reaches the choice, so the checks
// below test the language they mean to.
void WindowLanguageTest::windowsSpeakTheExpectedLanguage() {
  QCOMPARE(dirmon::ChooseWindowLanguage(QLocale::system().uiLanguages()),
           ExpectEnglish() ? dirmon::WindowLanguage::English : dirmon::WindowLanguage::Chinese);
}

void WindowLanguageTest::captionsAreInTheWindowsLanguage() {
  SettingsUnderTest s;
  WindowUnderTest& w = s.main();
  auto* tools = w.Child<QWidget>("工具栏");
  QVERIFY(tools != nullptr);
  QStringList main = {
      w.window()->windowTitle(),
      w.Child<QPushButton>("开始监控")->text(),
      w.Child<QPushButton>("清空记录")->text(),
      w.Child<QPushButton>("取消监控")->text(),
      w.Child<QLabel>("标签1")->text(),
  };
  for (int column = 0; column < 3; ++column) {
    main.append(w.List()->model()->headerData(column, Qt::Horizontal).toString());
  }
  main << w.Child<QLineEdit>("筛选框")->placeholderText() << w.Child<QToolButton>("筛选_创建")->text()
       << w.Child<QToolButton>("筛选_创建")->toolTip() << w.Child<QToolButton>("暂停")->text()
       << w.Child<QToolButton>("保存")->text();
  QCOMPARE(main, Expected(QStringList{"目录监控", "开始监控", "清空记录", "取消监视", "监控指定目录：", "时间", "类型值",
                                      "文件路径", "筛选路径（可用 * ?）", "创建", "显示或隐藏“文件被创建”的记录",
                                      "暂停", "保存"},
                          QStringList{"Directory Monitor", "Start", "Clear", "Stop", "Directory:", "Time", "Kind",
                                      "File Path", "Filter paths (* and ? allowed)", "Create",
                                      "Show or hide “Created” records", "Pause", "Save"}));

  const QStringList settings = {
      s.window()->windowTitle(),
      s.Child<QGroupBox>("分组框1")->title(),
      s.Child<QPushButton>("按钮1")->text(),
      s.Child<QPushButton>("按钮2")->text(),
      s.Child<QPushButton>("按钮4")->text(),
      s.Child<QPushButton>("按钮7")->text(),
      s.Child<QGroupBox>("分组框4")->title(),
      s.Child<QCheckBox>("选择框_判断创建")->text(),
      s.Child<QCheckBox>("选择框_判断重命名")->text(),
  };
  QCOMPARE(settings, Expected(QStringList{"设置", "过滤列表", "添加", "删除", "导入", "确定", "监视选项", "文件被创建",
                                          "文件重命名"},
                              QStringList{"Settings", "Filter List", "Add", "Delete", "Import", "OK", "Monitor Options",
                                          "Created", "Renamed"}));
  // The controls keep their names in every language.
  QCOMPARE(s.window()->objectName(), QStringLiteral("设置"));
}

// At the window's first size every control of the tools bar shows whole:
// each button as wide as its caption needs, each text box as wide as its
// hint, none cut by the bar's edge or lying on another. English captions
// are longer than Chinese ones: the bar takes two rows rather than cut.
void WindowLanguageTest::toolsBarControlsAreWholeAtTheFirstSize() {
  WindowUnderTest w;
  QCOMPARE(w.window()->frameGeometry().size(), QSize(810, 371));
  w.window()->Tools()->Open();
  auto* bar = w.Child<QWidget>("工具栏");
  QTRY_VERIFY(bar->isVisible());
  QVERIFY(w.window()->rect().contains(bar->geometry()));
  QVERIFY(bar->geometry().top() >= w.List()->geometry().bottom());
  QVERIFY(bar->geometry().bottom() < w.Child<QLabel>("标签_状态")->geometry().top());

  QList<QRect> placed;
  QStringList names;
  for (QWidget* control : bar->findChildren<QWidget*>()) {
    auto* button = qobject_cast<QToolButton*>(control);
    auto* box = qobject_cast<QLineEdit*>(control);
    // The text boxes' own clear buttons are a part of the box.
    if ((button == nullptr && box == nullptr) || qobject_cast<QLineEdit*>(control->parentWidget()) != nullptr) continue;
    QVERIFY2(control->isVisible(), qPrintable(control->objectName()));
    const QRect shown(control->mapTo(bar, QPoint(0, 0)), control->size());
    QVERIFY2(bar->rect().contains(shown), qPrintable(control->objectName()));
    for (const QRect& other : placed) QVERIFY2(!other.intersects(shown), qPrintable(control->objectName()));
    placed.append(shown);
    names.append(control->objectName());
    if (button != nullptr) {
      QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
      QVERIFY2(button->height() >= button->fontMetrics().height(), qPrintable(button->text()));
    } else {
      // Where the box draws its text: inside the frame, the text margins
      // and the room kept for the clear button.
      QStyleOptionFrame option;
      option.initFrom(box);
      option.rect = box->rect();
      option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
      const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
      constexpr int kTextMargins = 2 * 2;
      const int clearButton = box->isClearButtonEnabled()
                                  ? box->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, box) + 4
                                  : 0;
      const int room = contents.width() - kTextMargins - clearButton;
      QVERIFY2(box->fontMetrics().horizontalAdvance(box->placeholderText()) <= room,
               qPrintable(box->placeholderText() + QStringLiteral(": ") + QString::number(room)));
    }
  }
  names.sort();
  QStringList expected = {"筛选框", "筛选_创建", "筛选_删除", "筛选_修改", "筛选_重命名", "筛选_事件丢失", "查找框",
                          "查找上一个", "查找下一个", "暂停", "保存", "显示进程"};
  expected.sort();
  QCOMPARE(names, expected);
}

void WindowLanguageTest::recordMenuIsInTheWindowsLanguage() {
  WindowUnderTest w;
  QMenu* menu = w.window()->RecordMenu();
  QCOMPARE(menu->title(), Expected("右键", "Menu"));
  QCOMPARE(MenuLayout(menu),
           Expected(QStringList{"复制文本(&C)", ">整行复制(&C)", ">复制文件路径(&P)", "定位文件(&F)", "-",
                                "开始监视(&T)", "停止监视(&S)", "-", "删除本条记录(&D)", "清空全部记录(&0)", "-",
                                "关于(&A)", "设置"},
                    QStringList{"&Copy Text", ">&Copy Row", ">Copy File &Path", "&Locate File", "-",
                                "S&tart Monitoring", "&Stop Monitoring", "-", "&Delete This Record",
                                "Cl&ear All Records", "-", "&About", "Settings"}));
}

void WindowLanguageTest::messageBoxesAreInTheWindowsLanguage_data() {
  QTest::addColumn<bool>("missing");  // a directory that is not there, or none at all
  QTest::addColumn<QString>("text");
  QTest::newRow("no directory") << false
                                << Expected("无法监视该目录：没有指定目录",
                                            "Cannot monitor this directory: No directory given");
  // The reason comes from the watch, which knows nothing of languages.
  QTest::newRow("missing directory") << true
                                     << Expected("无法监视该目录：目录不存在",
                                                 "Cannot monitor this directory: The directory does not exist");
}

// The box as a person sees it, its button included.
void WindowLanguageTest::messageBoxesAreInTheWindowsLanguage() {
  QFETCH(bool, missing);
  QFETCH(QString, text);
  QTemporaryDir dir;
  WindowUnderTest w;
  dirmon::testing::AnswerMessages({});  // shown for real
  QString title, shown;
  QStringList buttons;
  ReadNextBox(&title, &shown, &buttons);
  w.StartOn(missing ? dir.filePath("gone") : QString());
  QCOMPARE(title, Expected("提示:", "Notice:"));
  QCOMPARE(shown, text);
  QCOMPARE(buttons, QStringList{Expected("确定", "OK")});
  QCOMPARE(w.Child<QLabel>("标签_状态")->text(), text);
}

// Qt's own texts (the file chooser's buttons, a standard button) are not
// left in Chinese under English windows, nor in English under Chinese ones.
void WindowLanguageTest::qtsOwnButtonsFollowTheWindows() {
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), Expected("取消", "Cancel"));
}

// The list shows the kind in the windows' language; a copied row and the
// saved file hold the row as recorded, the same in every language (and as
// dirmon-log prints it).
void WindowLanguageTest::kindIsShownTranslatedButCopiedAndSavedAsRecorded() {
  QTemporaryDir watched;
  QTemporaryDir out;
  WindowUnderTest w;
  w.StartOn(watched.path());
  QTRY_COMPARE_WITH_TIMEOUT(w.Child<QLabel>("标签_状态")->text(), Expected("正在监视", "Monitoring"), kWaitMs);
  QVERIFY(WriteFile(watched.filePath("report.txt"), "x"));
  QTRY_VERIFY_WITH_TIMEOUT(RowEndingIn(w.List(), "/report.txt") >= 0, kWaitMs);
  QTest::mouseClick(w.Child<QPushButton>("取消监控"), Qt::LeftButton);
  // A state in the status line ("Stopped"), where the button that stops
  // says "Stop": one Chinese text for both.
  QCOMPARE(w.Child<QLabel>("标签_状态")->text(), Expected("取消监视", "Stopped"));
  QCOMPARE(w.Child<QPushButton>("取消监控")->text(), Expected("取消监视", "Stop"));

  const int row = RowEndingIn(w.List(), "/report.txt");
  const QModelIndex kind = w.List()->model()->index(row, dirmon::kKindColumn);
  QCOMPARE(kind.data().toString(), Expected("文件被创建", "Created"));

  Click(w.List(), row);
  QAction* copyRow = FindAction(w.window()->RecordMenu(), Expected("整行复制(&C)", "&Copy Row"));
  QVERIFY(copyRow != nullptr);
  copyRow->trigger();
  const QString time = FromUtf8(w.List()->GetCellText(row, dirmon::kTimeColumn));
  QCOMPARE(QGuiApplication::clipboard()->text(), time + ",文件被创建," + watched.filePath("report.txt"));

  const QString target = out.filePath("rows.csv");
  dirmon::testing::AnswerFileDialogs([&](dirmon::FileDialogKind, const QString&) { return target; });
  QSignalSpy finished(w.window()->Tools(), &dirmon::RecordTools::saveFinished);
  w.window()->Tools()->Save();
  QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
  dirmon::testing::AnswerFileDialogs({});
  QCOMPARE(finished.at(0).at(0).toBool(), true);
  QFile file(target);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QString saved = QString::fromUtf8(file.readAll());
  QVERIFY2(saved.contains(QStringLiteral("时间,类型,路径,旧路径,新路径\r\n")), qPrintable(saved));
  QVERIFY2(saved.contains(time + ",文件被创建," + watched.filePath("report.txt")), qPrintable(saved));
}

// Every text of both windows, the tools bar, the menus and the status line
// while monitoring has its English wording: a text added without one would
// show here as Chinese.
void WindowLanguageTest::englishWindowsShowNoChinese() {
  if (!ExpectEnglish()) QSKIP("The windows speak Chinese in this run");
  QTemporaryDir watched;
  SettingsUnderTest s;
  s.main().window()->Tools()->Open();
  s.main().StartOn(watched.path());  // the tray's menu is made by the first start
  QTRY_COMPARE_WITH_TIMEOUT(s.main().Child<QLabel>("标签_状态")->text(), QStringLiteral("Monitoring"), kWaitMs);
  // Find's word for a text no row holds stands in the status line a while.
  s.main().Child<QLineEdit>("查找框")->setText(QStringLiteral("absent"));
  QVERIFY(!s.main().window()->Tools()->FindNext(true));
  QCOMPARE(s.main().Child<QLabel>("标签_状态")->text(), QStringLiteral("Not found: absent"));
  const QRegularExpression chinese(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
  QStringList untranslated;
  const QList<QPair<QWidget*, QString>> windows = {{s.main().window(), QStringLiteral("Quit")},
                                                   {s.window(), QStringLiteral("Add")}};
  for (const auto& [window, caption] : windows) {
    const QStringList texts = ReadableTexts(window);
    QVERIFY(texts.contains(caption));  // the walk reaches the controls and menus
    for (const QString& text : texts) {
      if (text.contains(chinese)) untranslated.append(text);
    }
  }
  QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral(" | "))));
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::WindowLanguageTest)
#include "window_language_test.moc"
