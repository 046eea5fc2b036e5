#include "ui/main_window.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "ui/artwork.h"
#include "ui/directory_box.h"
#include "ui/drive_list.h"
#include "ui/message_box.h"
#include "ui/name_text.h"
#include "ui/list_row_model.h"
#include "ui/record_tools.h"
#include "ui/report_list.h"
#include "ui/settings_window.h"
#include "ui/tray_icon.h"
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

MainWindow::MainWindow(const std::string& dataFilesProblem, QWidget* parent) : QWidget(parent) {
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

  m_session = new MonitorSession(this);
  connect(m_session, &MonitorSession::changed, this, &MainWindow::ShowSession);
  connect(m_session, &MonitorSession::told, this,
          [this](const QString& message) { ShowMessage(this, Tr(kNoticeTitle), message); });

  BuildControls();
  BuildRecordMenu();
  ConnectKeys();
  NameControlsForScreenReaders(this);
  SetOuterSizeWhenFramed(this, QSize(kInitialWidth, kInitialHeight));
  InitMainWindow();
  // Said once, in one box with the real reason, instead of a record list
  // that stays empty without a word. The settings window tells that the
  // store cannot be opened when it opens.
  if (!dataFilesProblem.empty()) {
    // The window is not shown yet: the box has no owner.
    ShowMessage(nullptr, Tr(kNoticeTitle), Text(dataFilesProblem));
  }
  LayoutMainWindow();
  RestoreWindowMemory();
}

MainWindow::~MainWindow() {
  // The watch's threads report into the session and the record sink's
  // hook: end them before any of it goes, and render nothing meanwhile.
  disconnect(m_session, nullptr, this, nullptr);
  m_session->End();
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
  m_rows = new ListRowModel(dirmon::ListRows(), this);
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
  if (Monitoring()) return;
  const QString path = ExpandHomePath(m_pathBox->text());
  if (m_session->Start(path)) RememberWatchedDirectory(path);
}

void MainWindow::SetProcessShown(bool shown) {
  const bool asked = shown && !m_session->ProcessShown();
  m_session->SetProcessShown(shown);
  if (!asked || Monitoring()) return;
  // Asked for before a start: the button starts monitoring with it.
  StartMonitoring();
  if (!Monitoring()) m_session->SetProcessShown(false);
}

void MainWindow::StopMonitoring() { m_session->Stop(); }

void MainWindow::OpenSettings() {
  // At most one, not modal; "设置" again brings it to the front.
  OpenSettingsWindow(this);
}

void MainWindow::CloseMainWindow() { m_session->End(); }

void MainWindow::SetMonitoringState(bool monitoring) {
  m_startButton->setEnabled(!monitoring);
  m_startAction->setEnabled(!monitoring);
  m_stopButton->setEnabled(monitoring);
  m_stopAction->setEnabled(monitoring);
  m_pathBox->setEnabled(!monitoring);
  m_driveBox->setEnabled(!monitoring);
  m_dirBox->setEnabled(!monitoring);
}

void MainWindow::ShowSession() {
  const bool monitoring = m_session->Monitoring();
  SetMonitoringState(monitoring);
  // Set only when it changes: find's "未找到：" may stand in the line for a
  // moment, and gives it back unless the session told something new.
  if (m_session->StatusText() != m_shownStatus || m_session->StatusTip() != m_shownStatusTip) {
    m_shownStatus = m_session->StatusText();
    m_shownStatusTip = m_session->StatusTip();
    m_statusLine->setToolTip(m_shownStatusTip);
    m_statusLine->setText(m_shownStatus);
  }
  m_tools->SetProcessChecked(m_session->ProcessShown());
  m_rows->ShowProcessColumn(m_session->ProcessShown());
  if (monitoring == m_monitoring) return;
  m_monitoring = monitoring;
  if (monitoring && m_tray == nullptr) {
    m_tray = new MonitorTray(this);
    connect(m_tray, &MonitorTray::startRequested, this, &MainWindow::StartMonitoring);
    connect(m_tray, &MonitorTray::stopRequested, this, &MainWindow::StopMonitoring);
  }
  if (m_tray != nullptr) m_tray->ShowState(monitoring);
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
