#include "ui/main_window.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/program.h"
#include "eventlog/event_log.h"
#include "settings/data_files.h"
#include "settings/file_io.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "text/cp936.h"
#include "ui/artwork.h"
#include "ui/directory_box.h"
#include "ui/drive_list.h"
#include "ui/message_box.h"
#include "ui/name_text.h"
#include "ui/process_watch.h"
#include "ui/record_rows.h"
#include "ui/record_tools.h"
#include "ui/report_list.h"
#include "ui/settings_window.h"
#include "ui/thread_wake.h"
#include "ui/window_memory_ui.h"
#include "ui/window_placement.h"

namespace dirmon {
namespace {

// The window's size when it is created, and the rules that size the
// record list, the directory box and the picture from the window's size.
constexpr int kInitialWidth = 810;
constexpr int kInitialHeight = 371;
constexpr int kListWidthMargin = 155;
constexpr int kListHeightMargin = 66;
// The strip under the record list: a 6-pixel gap and the 20-pixel status line.
constexpr int kStatusBandHeight = 26;
constexpr int kDirBoxBelowList = 65;
constexpr int kPictureAboveBottom = 95;
constexpr int kFontPixels = 12;
// The path column never gives up more than this to a column shown beside it.
constexpr int kPathColumnNarrowest = 160;

constexpr char kRootPath[] = "/";
constexpr char kNoPathReason[] = "没有指定目录";
constexpr char kAddingText[] = "正在添加监视…";


// What the status line adds while directories of the tree cannot be
// watched: how many, and the first of them.
QString UnwatchedNote(const WatchStatus& status) {
  if (status.unwatched == 0) return {};
  QStringList names;
  for (const UnwatchedPath& directory : status.firstUnwatched) names.append(Text(directory.path));
  QString note = Tr("（%1 个目录未能监视：%2").arg(status.unwatched).arg(names.join(Tr("、")));
  if (status.unwatched > static_cast<uint64_t>(names.size())) note += Tr(" 等");
  return note + Tr("）");
}

// A standing word about the watch, after the status line's text.
QString NoticeNote(const WatchStatus& status) {
  return status.notice.empty() ? QString() : Tr("（") + Tr(status.notice) + Tr("）");
}

// The status line's tooltip then: each of them with its reason.
QString UnwatchedTip(const WatchStatus& status) {
  QStringList lines;
  for (const UnwatchedPath& directory : status.firstUnwatched) {
    lines.append(Text(directory.path) + Tr("（") + Tr(directory.reason) + Tr("）"));
  }
  if (status.unwatched > static_cast<uint64_t>(lines.size())) {
    lines.append(Tr("另有 %1 个").arg(status.unwatched - static_cast<uint64_t>(lines.size())));
  }
  return lines.join(QLatin1Char('\n'));
}

// The helper as installed (DIRMON_HELPER_FROM_BIN, relative to the
// program's folder), else beside the program, as in a build folder.
std::string HelperPath() {
  const QString programDir = QCoreApplication::applicationDirPath();
  const QString installed = QDir::cleanPath(programDir + QStringLiteral("/" DIRMON_HELPER_FROM_BIN));
  if (QFileInfo(installed).isExecutable()) return QFile::encodeName(installed).toStdString();
  return QFile::encodeName(programDir + QStringLiteral("/dirmon-watch-helper")).toStdString();
}

QString CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? QString::fromLocal8Bit(buffer) : Tr(kRootPath);
}

// Black text on white while the control takes input; disabled, it keeps
// the desktop's disabled colours, so it looks disabled.
void SetBlackOnWhite(QWidget* control, QPalette::ColorRole textRole) {
  QPalette colours = control->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    if (textRole != QPalette::NoRole) colours.setColor(group, textRole, Qt::black);
    colours.setColor(group, QPalette::Base, Qt::white);
  }
  control->setPalette(colours);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("监视记录"));
  setWindowTitle(Tr(kWindowTitle));
  setWindowIcon(ProgramIcon());
  // A Chinese face for every character, digits included, so the time column
  // keeps its width whatever the desktop's default Latin face is.
  QFont font = this->font();
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Source Han Sans SC"), font.family()});
  font.setPixelSize(kFontPixels);
  setFont(font);

  m_statusWake = new ThreadWake(this);
  connect(m_statusWake, &ThreadWake::woken, this, &MainWindow::OnWatchStatus);
  m_helperWake = new ThreadWake(this);
  connect(m_helperWake, &ThreadWake::woken, this, &MainWindow::OnHelperStatus);

  BuildControls();
  BuildRecordMenu();
  ConnectKeys();
  NameControlsForScreenReaders(this);
  SetOuterSizeWhenFramed(this, QSize(kInitialWidth, kInitialHeight));
  InitMainWindow();
  LayoutMainWindow();
  RestoreWindowMemory();
}

MainWindow::~MainWindow() {
  // The watch's threads report into this window's mailbox and the record
  // sink's hook: end them before any of it goes.
  EndHelper();
  StopWatch();
}

void MainWindow::BuildControls() {
  m_startButton = Place(new QPushButton(Tr("开始监控"), this), "开始监控", 572, 4, 72, 24);
  m_clearButton = Place(new QPushButton(Tr("清空记录"), this), "清空记录", 650, 4, 72, 24);
  m_stopButton = Place(new QPushButton(Tr("取消监视"), this), "取消监控", 728, 4, 72, 24);
  for (QPushButton* button : {m_startButton, m_clearButton, m_stopButton}) button->setAutoDefault(false);

  m_pathLabel = Place(new QLabel(Tr("监控指定目录："), this), "标签1", 148, 5, 89, 24);

  m_pathBox = Place(new QLineEdit(this), "编辑框1", 233, 6, 332, 22);
  SetBlackOnWhite(m_pathBox, QPalette::Text);

  m_driveBox = Place(new QComboBox(this), "驱动器框1", 3, 8, 139, 20);
  const std::vector<DriveItem> drives = SystemDrives();
  for (const DriveItem& drive : drives) m_driveBox->addItem(Text(drive.text), Text(drive.mountPoint));
  m_driveBox->setCurrentIndex(std::max(0, DriveOf(drives, CurrentDirectory().toStdString())));
  // The drop-down may be wider than the box: mount points can be long.
  m_driveBox->view()->setMinimumWidth(m_driveBox->view()->sizeHintForColumn(0) + 24);

  m_dirBox = Place(new DirectoryBox(this), "目录框1", 3, 32, 137, 239);
  SetBlackOnWhite(m_dirBox, QPalette::NoRole);

  m_list = Place(new ReportList(this), "超级列表框1", 144, 32, 655, 305);
  m_rows = new RecordRows(dirmon::RecordList(), this);
  m_list->SetRows(m_rows);
  // "进程", when shown, is in view: the path column makes room for it.
  m_list->SetYieldingColumn(kPathColumn, kPathColumnNarrowest);
  QPalette listColours = m_list->palette();
  listColours.setColor(QPalette::Text, Qt::black);
  listColours.setColor(QPalette::Base, Qt::white);
  m_list->setPalette(listColours);

  m_picture = Place(new QLabel(this), "图片框1", 3, 276, kLogoWidth, kLogoHeight);
  m_picture->setPixmap(LogoPixmap());
  m_picture->setCursor(Qt::PointingHandCursor);
  m_picture->installEventFilter(this);

  m_statusLine = Place(new QLabel(this), "标签_状态", 144, 343, 655, 20);
  m_statusLine->setTextFormat(Qt::PlainText);
  m_tools = new RecordTools(this, m_list, m_rows);
  connect(m_tools, &RecordTools::layoutChanged, this, &MainWindow::LayoutMainWindow);
  connect(m_tools, &RecordTools::processToggled, this, &MainWindow::SetProcessShown);

  connect(m_startButton, &QPushButton::clicked, this, &MainWindow::StartMonitoring);
  connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::StopMonitoring);
  connect(m_clearButton, &QPushButton::clicked, this, &MainWindow::ClearRecords);
  connect(m_driveBox, &QComboBox::activated, this, &MainWindow::OnDriveChosen);
  connect(m_dirBox, &DirectoryBox::directoryChanged, this, &MainWindow::OnDirectoryChosen);
  connect(m_list, &ReportList::rightClicked, this, &MainWindow::ShowRecordMenu);
  // A double click on a row shows its file, as "定位文件(&F)" does; the
  // press before it has selected the row.
  connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) LocateFile();
  });
}

void MainWindow::BuildRecordMenu() {
  m_menu = new QMenu(Tr("右键"), this);
  m_copyMenu = m_menu->addMenu(Tr("复制文本(&C)"));
  connect(m_copyMenu->addAction(Tr("整行复制(&C)")), &QAction::triggered, this, &MainWindow::CopyRow);
  connect(m_copyMenu->addAction(Tr("复制文件路径(&P)")), &QAction::triggered, this,
          &MainWindow::CopyPath);
  m_locateAction = m_menu->addAction(Tr("定位文件(&F)"));
  connect(m_locateAction, &QAction::triggered, this, &MainWindow::LocateFile);
  m_menu->addSeparator();
  m_startAction = m_menu->addAction(Tr("开始监视(&T)"));
  connect(m_startAction, &QAction::triggered, this, &MainWindow::StartMonitoring);
  m_stopAction = m_menu->addAction(Tr("停止监视(&S)"));
  connect(m_stopAction, &QAction::triggered, this, &MainWindow::StopMonitoring);
  m_menu->addSeparator();
  m_deleteAction = m_menu->addAction(Tr("删除本条记录(&D)"));
  connect(m_deleteAction, &QAction::triggered, this, &MainWindow::DeleteRecord);
  connect(m_menu->addAction(Tr("清空全部记录(&0)")), &QAction::triggered, this,
          &MainWindow::ClearRecords);
  m_menu->addSeparator();
  connect(m_menu->addAction(Tr("关于(&A)")), &QAction::triggered, this, &MainWindow::ShowAbout);
  connect(m_menu->addAction(Tr("设置")), &QAction::triggered, this, &MainWindow::OpenSettings);
}

void MainWindow::InitMainWindow() {
  SetMonitoringState(false);
  m_dirBox->SetCurrentDirectory(Tr(kRootPath), Tr(kRootPath));
  m_pathBox->setText(Tr(kRootPath));

  // Said once, in one box with the real reason, instead of a record list
  // that stays empty without a word. The settings window tells that the
  // store cannot be opened when it opens.
  if (const std::string problem = LoadDataFiles(FrontEnd::kWindow); !problem.empty()) {
    // The window is not shown yet: the box has no owner.
    ShowMessage(nullptr, Tr(kNoticeTitle), Text(problem));
  }
}

void MainWindow::LayoutMainWindow() {
  // Sizes follow the window's outer size, frame included, as its size at
  // creation is one. Very small windows hold sizes at zero rather than let
  // them go negative.
  const QSize outer = frameGeometry().size();
  const int listWidth = std::max(0, outer.width() - kListWidthMargin);
  // The band under the list (status line, tools bar) must stay inside the
  // window: under a window manager whose frame is tall, the list gives up
  // what the band would otherwise lose.
  const int bandTop = height() - kStatusBandHeight;
  const int listHeight = std::max(0, std::min(outer.height() - kListHeightMargin, bandTop - m_list->y()));
  m_list->resize(listWidth, listHeight);
  m_dirBox->resize(m_dirBox->width(), std::max(0, listHeight - kDirBoxBelowList));
  m_picture->move(m_picture->x(), outer.height() - kPictureAboveBottom);
  // The status line sits in the strip below the record list.
  m_statusLine->setGeometry(m_list->x(), m_list->y() + listHeight + 6, listWidth, m_statusLine->height());
  // The tools bar and the row count share that strip.
  m_tools->Layout(m_statusLine);
}

void MainWindow::OnDriveChosen() {
  const QString mountPoint = m_driveBox->currentData().toString();
  m_dirBox->SetCurrentDirectory(mountPoint, mountPoint);
  m_pathBox->setText(mountPoint);
}

void MainWindow::OnDirectoryChosen() { m_pathBox->setText(m_dirBox->CurrentDirectory()); }

void MainWindow::StartMonitoring() {
  if (m_monitoring) return;
  const QString path = ExpandHomePath(m_pathBox->text());
  // An empty path box would otherwise be taken for "/" and the whole root
  // filesystem watched.
  QString reason = Tr(kNoPathReason);
  if (path.isEmpty() || !LaunchWatch(path, &reason)) {
    const QString message = Tr(kCannotWatchText) + reason;
    m_statusLine->setText(message);
    ShowMessage(this, Tr(kNoticeTitle), message);
    return;
  }
  SetMonitoringState(true);
  RememberWatchedDirectory(path);
  m_statusLine->setText(m_helper != nullptr ? Tr(kAskingPrivilegeText) : Tr(kAddingText) + FallbackNote());
  if (m_tray == nullptr) {
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    BuildTrayMenu();
  }
  ShowTrayTip(kMonitoringTip);
}

bool MainWindow::LaunchWatch(const QString& path, QString* reason) {
  m_watchedPath = path;
  if (m_processShown) {
    const std::vector<std::string> command = HelperCommand(HelperPath());
    if (!command.empty()) {
      // The helper takes the directory's real path only; the rows keep the
      // path as given, as the window's own watch keeps it.
      const std::string given = NameBytes(path);
      char real[PATH_MAX];
      std::string error;
      if (::realpath(given.c_str(), real) == nullptr) {
        error = FileErrorText(errno);
      } else {
        std::string shown = given;
        while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
        ThreadWake* wake = m_helperWake;
        auto helper = std::make_unique<HelperWatch>(command, real, shown, [wake] { wake->Notify(); });
        if (helper->Start(&error)) {
          EndHelper();
          m_helper = std::move(helper);
          return true;
        }
      }
      // The window's own watch goes on, or starts, without the process.
      ProcessFailed(Tr(error));
      return m_ownWatch || StartOwnWatch(path, false, reason);
    }
  }
  return StartOwnWatch(path, m_processShown, reason);
}

bool MainWindow::StartOwnWatch(const QString& path, bool withProcess, QString* reason) {
  const uint64_t generation = ++m_watchGeneration;
  // Runs on the watch thread: leave the status and wake the window, never
  // wait for it.
  auto statusRoutine = [this, generation](const WatchStatus& status) {
    {
      std::lock_guard lock(m_statusMutex);
      m_status = status;
      m_statusGeneration = generation;
    }
    m_statusWake->Notify();
  };
  SelectWatchBackend(withProcess ? WatchBackend::Fanotify : WatchBackend::Inotify);
  const bool started = StartWatch(NameBytes(path), EventRoutine(withProcess ? &ReportEventWithProcess : &ReportEvent),
                                  statusRoutine);
  SelectWatchBackend(WatchBackend::Inotify);
  m_ownWatch = started;
  m_ownWatchProcess = started && withProcess;
  if (!started) {
    *reason = Tr(LastWatchError());
    StopWatch();  // forget the failed start
  }
  return started;
}

void MainWindow::EndHelper() {
  if (m_helper != nullptr) m_helper->Stop();
  m_helper.reset();
  m_helperLive = false;
}

void MainWindow::SetProcessShown(bool shown) {
  m_tools->SetProcessChecked(shown);
  if (shown == m_processShown) return;
  m_processShown = shown;
  m_fellBack = false;
  m_rows->ShowProcessColumn(shown);
  if (!m_monitoring) {
    // Asked for before a start: the button starts monitoring with it.
    if (shown) StartMonitoring();
    if (!m_monitoring) {
      m_processShown = false;
      m_tools->SetProcessChecked(false);
      m_rows->ShowProcessColumn(false);
    }
    return;
  }
  QString reason;
  if (shown) {
    // The window's own watch goes on until the helper's is ready.
    if (!LaunchWatch(m_watchedPath, &reason)) {
      ProcessFailed(reason);
    } else if (m_processShown) {
      m_statusLine->setToolTip({});
      m_statusLine->setText(m_helper != nullptr ? Tr(kAskingPrivilegeText) : Tr(kAddingText));
    }
    return;
  }
  EndHelper();
  if (!StartOwnWatch(m_watchedPath, false, &reason)) {
    StopMonitoring();
    m_statusLine->setText(Tr("监视已停止：") + reason);
    return;
  }
  m_statusLine->setToolTip({});
  m_statusLine->setText(Tr(kAddingText));
}

void MainWindow::ProcessFailed(const QString& reason) {
  const bool ownWatchHadProcess = m_ownWatch && m_ownWatchProcess;
  EndHelper();
  m_processShown = false;
  m_tools->SetProcessChecked(false);
  m_rows->ShowProcessColumn(false);
  QString message = Tr(kProcessFailedText) + reason;
  // The box tells what failed; the status line then shows the watch that
  // goes on (or starts: a failure during the start is followed by the
  // window's own watch), noting the fallback.
  if (m_monitoring && (!m_ownWatch || ownWatchHadProcess)) {
    QString why;
    if (StartOwnWatch(m_watchedPath, false, &why)) {
      message += Tr(kProcessFallbackText);
      m_fellBack = true;
      m_statusLine->setText(Tr(kAddingText) + Tr(kProcessFallbackText));
    } else {
      StopMonitoring();
      m_statusLine->setText(Tr("监视已停止：") + why);
    }
  } else {
    message += Tr(kProcessFallbackText);
    m_fellBack = true;
    m_statusLine->setToolTip({});
    m_statusLine->setText(Tr(kAddingText) + Tr(kProcessFallbackText));
    OnWatchStatus();
  }
  ShowMessage(this, Tr(kNoticeTitle), message);
}

void MainWindow::OnHelperStatus() {
  if (m_helper == nullptr) return;
  const HelperWatch::State state = m_helper->Current();
  if (state.helperEnded || state.phase == WatchPhase::Failed) {
    ProcessFailed(Tr(state.reason));
    return;
  }
  if (state.phase == WatchPhase::Ready && !m_helperLive) {
    // Rows from the helper first, then the window's own watch ends: a
    // change seen by both in between may show twice, none goes missing.
    m_helper->GoLive();
    m_helperLive = true;
    if (m_ownWatch) {
      ++m_watchGeneration;
      StopWatch();
      m_ownWatch = false;
    }
    m_statusLine->setToolTip({});
    m_statusLine->setText(Tr(kMonitoringTip));
  } else if (state.phase == WatchPhase::Ended) {
    if (!m_helperLive) {
      // The window's own watch saw the same end and says so itself.
      EndHelper();
      return;
    }
    StopMonitoring();
    m_statusLine->setText(Tr("监视已停止：") + Tr(state.reason));
  }
}

QString MainWindow::FallbackNote() const { return m_fellBack ? Tr(kProcessFallbackText) : QString(); }

void MainWindow::StopMonitoring() {
  if (!m_monitoring) return;
  EndHelper();
  StopWatch();
  m_ownWatch = false;
  m_fellBack = false;
  SetMonitoringState(false);
  m_statusLine->setToolTip({});
  m_statusLine->setText(Tr(kStoppedTip, kStateNote));
  ShowTrayTip(kStoppedTip, kStateNote);
}

void MainWindow::OpenSettings() {
  // At most one, not modal; "设置" again brings it to the front.
  OpenSettingsWindow(this);
}

void MainWindow::CloseMainWindow() {
  EndHelper();
  StopWatch();
  m_ownWatch = false;
  m_monitoring = false;
}

void MainWindow::SetMonitoringState(bool monitoring) {
  m_monitoring = monitoring;
  m_startButton->setEnabled(!monitoring);
  m_startAction->setEnabled(!monitoring);
  m_stopButton->setEnabled(monitoring);
  m_stopAction->setEnabled(monitoring);
  m_pathBox->setEnabled(!monitoring);
  m_driveBox->setEnabled(!monitoring);
  m_dirBox->setEnabled(!monitoring);
  UpdateTrayMenu();
}

void MainWindow::ShowTrayTip(const char* tip, const char* note) {
  if (m_tray == nullptr) return;
  m_tray->setIcon(windowIcon());
  m_tray->setToolTip(Tr(tip, note));
  m_tray->show();
}

void MainWindow::OnWatchStatus() {
  WatchStatus status;
  {
    std::lock_guard lock(m_statusMutex);
    if (m_statusGeneration != m_watchGeneration) return;
    status = m_status;
  }
  if (!m_monitoring) return;
  // While pkexec asks for the password, the line says so, not how the
  // window's own watch, which goes on meanwhile, is coming along.
  const bool asking = m_helper != nullptr && !m_helperLive;
  if (asking && (status.phase == WatchPhase::Adding || status.phase == WatchPhase::Ready)) return;
  m_statusLine->setToolTip(UnwatchedTip(status));
  switch (status.phase) {
    case WatchPhase::Adding:
      m_statusLine->setText(Tr("正在添加监视：已有 %1 个目录").arg(status.directories) +
                            UnwatchedNote(status) + NoticeNote(status) + FallbackNote());
      break;
    case WatchPhase::Ready:
      m_statusLine->setText(Tr(kMonitoringTip) + UnwatchedNote(status) + NoticeNote(status) + FallbackNote());
      break;
    case WatchPhase::Failed:
    case WatchPhase::Ended:
      // The watch has stopped by itself (the directory or a parent went
      // away, or a system limit was hit): back to idle, and say why. A
      // limit of the system is a failed start that was found late, and is
      // told the same way.
      StopMonitoring();
      m_statusLine->setToolTip({});
      m_statusLine->setText(Tr("监视已停止：") + Tr(status.reason));
      if (status.phase == WatchPhase::Failed) {
        ShowMessage(this, Tr(kNoticeTitle), Tr(kCannotWatchText) + Tr(status.reason));
      }
      break;
    case WatchPhase::Idle:
      break;
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutMainWindow();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_centred) m_centred = CentreOnScreen(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  SaveWindowMemory();
  CloseMainWindow();
  event->accept();
  emit closed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_picture && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    OpenMakerPage();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dirmon
