#include "ui/settings_window.h"

#include <string>
#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

#include "base/globals.h"
#include "settings/data_files.h"
#include "settings/file_io.h"
#include "settings/filter_list.h"
#include "settings/filter_store.h"
#include "settings/options_file.h"
#include "text/cp936.h"
#include "text/utf8.h"
#include "ui/filter_list_io.h"
#include "ui/filter_list_model.h"
#include "ui/message_box.h"
#include "ui/report_list.h"
#include "ui/window_placement.h"

namespace dirmon {
namespace {

// The window's outer size, frame included.
constexpr int kOuterWidth = 393;
constexpr int kOuterHeight = 515;

const QColor kEntryText(255, 0, 0);
const QColor kEntryBlurred(192, 192, 192);
const QColor kEntryFocused(255, 255, 255);



QPushButton* Button(QWidget* parent, const char* name, const char* caption, int left, int top, int width) {
  auto* button = Place(new QPushButton(Tr(caption), parent), name, left, top, width, 24);
  // Enter never moves to a button or presses one.
  button->setAutoDefault(false);
  return button;
}

QString ReadOnlyMessage(const ReadOnlyReason& reason) {
  const char* text = reason.wholeDirectory ? kSettingsNotSavedText : kFilterListNotSavedText;
  const char* meaning = reason.wholeDirectory ? kSettingsViewOnlyText : kFilterListViewOnlyText;
  const QString why = Tr(ErrorText(reason.error, ErrorContext::kWriteFile));
  return Tr(text).arg(Text(reason.path), why) + QStringLiteral("\n") + Tr(meaning);
}

// The data folder or the store may not be written, or another copy of the
// program is changing the filter store: the change is refused with a
// message rather than lost.
bool ChangeRefused(QWidget* owner) {
  if (const ReadOnlyReason readOnly = SettingsReadOnlyReason(); !readOnly.path.empty()) {
    ShowMessage(owner, Tr(kNoticeTitle), ReadOnlyMessage(readOnly));
    return true;
  }
  const Outcome taken = TakeStoreForChanges();
  if (!taken) ShowMessage(owner, Tr(kNoticeTitle), Tr(taken.Reason()));
  return !taken;
}

}  // namespace

SettingsWindow::SettingsWindow(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(Text(kSettingsTitle));
  setWindowTitle(Tr(kSettingsTitle));
  if (owner != nullptr) {
    // A window of its own does not take the owner's font by itself.
    setFont(owner->font());
    setWindowIcon(owner->windowIcon());
  }
  BuildControls();
  BuildFilterMenu();
  NameControlsForScreenReaders(this);
  setFixedSize(kOuterWidth, kOuterHeight);
  SetOuterSizeWhenFramed(this, QSize(kOuterWidth, kOuterHeight));
  InitSettingsWindow();
}

SettingsWindow::~SettingsWindow() {
  // The import writes to the store: end it before the store is closed.
  StopImport();
  if (m_storeOpen) CloseStore();
}

void SettingsWindow::BuildControls() {
  m_listGroup = Place(new QGroupBox(Tr("过滤列表"), this), "分组框1", 2, 4, 382, 332);
  m_list = Place(new ReportList(m_listGroup), "超级列表框1", 6, 15, 371, 310);
  m_rows = new FilterListModel(this);
  m_list->SetRows(m_rows);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // The caption (column 0) is edited in place by a click on a selected row
  // or F2; a double click toggles the check box instead.
  m_list->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  m_list->horizontalHeader()->setSectionsMovable(true);
  m_list->setFrameShape(QFrame::StyledPanel);
  m_list->setFrameShadow(QFrame::Sunken);
  QPalette listColours = m_list->palette();
  listColours.setColor(QPalette::Text, Qt::black);
  listColours.setColor(QPalette::Base, Qt::white);
  // The selection stays visible when the list loses the focus.
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    listColours.setColor(QPalette::Inactive, role, listColours.color(QPalette::Active, role));
  }
  m_list->setPalette(listColours);

  m_entryBox = Place(new QLineEdit(this), "编辑框1", 2, 340, 381, 22);
  QPalette entryColours = m_entryBox->palette();
  entryColours.setColor(QPalette::Text, kEntryText);
  entryColours.setColor(QPalette::PlaceholderText, kEntryText);
  m_entryBox->setPalette(entryColours);
  m_entryBox->setPlaceholderText(Tr(kEntryPlaceholder));
  m_entryBox->installEventFilter(this);

  m_buttonGroup = Place(new QGroupBox(this), "分组框3", 2, 362, 382, 41);
  m_addButton = Button(this, "按钮1", "添加", 6, 373, 50);
  m_deleteButton = Button(this, "按钮2", "删除", 70, 373, 50);
  m_refreshButton = Button(this, "按钮3", "刷新", 134, 373, 50);
  m_importButton = Button(this, "按钮4", "导入", 198, 373, 50);
  m_exportButton = Button(this, "按钮5", "导出", 262, 373, 50);
  m_clearButton = Button(this, "按钮6", "清空", 328, 373, 50);

  m_switchGroup = Place(new QGroupBox(Tr("监视选项"), this), "分组框4", 2, 406, 382, 40);
  m_createdBox = Place(new QCheckBox(Tr("文件被创建"), m_switchGroup), "选择框_判断创建", 9, 17, 82, 16);
  m_deletedBox = Place(new QCheckBox(Tr("文件被删除"), m_switchGroup), "选择框_判断删除", 105, 17, 80, 16);
  m_modifiedBox =
      Place(new QCheckBox(Tr("文件被修改"), m_switchGroup), "选择框_判断修改", 200, 17, 81, 16);
  m_renamedBox =
      Place(new QCheckBox(Tr("文件重命名"), m_switchGroup), "选择框_判断重命名", 296, 17, 80, 16);

  m_okButton = Button(this, "按钮7", "确定", 313, 451, 70);

  m_importProgress = Place(new QProgressBar(this), "进度条_导入", 2, 451, 300, 24);
  m_importProgress->setRange(0, kImportProgressRange);
  m_importProgress->hide();

  connect(m_addButton, &QPushButton::clicked, this, &SettingsWindow::AddFilterEntry);
  connect(m_deleteButton, &QPushButton::clicked, this, &SettingsWindow::DeleteCheckedEntries);
  connect(m_refreshButton, &QPushButton::clicked, this, &SettingsWindow::RefreshFilterList);
  connect(m_importButton, &QPushButton::clicked, this, &SettingsWindow::ImportFilterList);
  connect(m_exportButton, &QPushButton::clicked, this, &SettingsWindow::ExportFilterList);
  connect(m_clearButton, &QPushButton::clicked, this, &SettingsWindow::ClearFilterStore);
  connect(m_okButton, &QPushButton::clicked, this, &SettingsWindow::ConfirmSettings);
  // Enter in the entry box adds the entry, as "添加" does.
  connect(m_entryBox, &QLineEdit::returnPressed, this, &SettingsWindow::AddFilterEntry);
  connect(m_list, &ReportList::rightClicked, this, &SettingsWindow::ShowFilterMenu);
  connect(m_list, &QAbstractItemView::doubleClicked, this, &SettingsWindow::ToggleCurrentRowCheck);

  // The entry box shows its placeholder until the person goes to it.
  m_list->setFocus();
}

void SettingsWindow::BuildFilterMenu() {
  m_menu = new QMenu(Tr("右键"), this);
  connect(m_menu->addAction(Tr("全选(&A)")), &QAction::triggered, this, &SettingsWindow::CheckAllRows);
  connect(m_menu->addAction(Tr("反选(&I)")), &QAction::triggered, this,
          &SettingsWindow::InvertRowChecks);
  connect(m_menu->addAction(Tr("取消全选(&N)")), &QAction::triggered, this,
          &SettingsWindow::UncheckAllRows);
  m_menu->addSeparator();
  m_deleteAction = m_menu->addAction(Tr("删除(&D)"));
  connect(m_deleteAction, &QAction::triggered, this, &SettingsWindow::DeleteCurrentEntry);
  m_importAction = m_menu->addAction(Tr("导入(&R)"));
  connect(m_importAction, &QAction::triggered, this, &SettingsWindow::ImportFilterList);
  m_exportAction = m_menu->addAction(Tr("导出(&O)"));
  connect(m_exportAction, &QAction::triggered, this, &SettingsWindow::ExportFilterList);
  m_menu->addSeparator();
  connect(m_menu->addAction(Tr("复制项名(&C)")), &QAction::triggered, this,
          &SettingsWindow::CopyEntryName);
}

// ---- handlers ----

void SettingsWindow::InitSettingsWindow() {
  SetEntryBoxColour(false);
  m_storeOpen = OpenStore(FilterStorePath());
  if (!m_storeOpen) {
    // The window is not shown yet: the box belongs to the main window.
    ShowMessage(parentWidget(), Tr(kStoreOpenFailedTitle), Tr(kStoreOpenFailedMessage));
  } else if (const ReadOnlyReason readOnly = SettingsReadOnlyReason(); !readOnly.path.empty()) {
    // A data folder that may not be written still shows its filter list:
    // said once, here, and the commands that would change it are off.
    m_readOnly = true;
    SetStoreCommandsEnabled(true);
    ShowMessage(parentWidget(), Tr(kNoticeTitle), ReadOnlyMessage(readOnly));
  }
  // The list shows the store; FilterText keeps what the program loaded.
  if (m_storeOpen) {
    std::vector<FilterEntry> entries;
    ReadFilterEntries(&entries, nullptr);
    m_rows->ShowEntries(std::move(entries));
  }

  m_createdBox->setChecked(ShowCreated == 1);
  m_modifiedBox->setChecked(ShowModified == 1);
  m_deletedBox->setChecked(ShowDeleted == 1);
  m_renamedBox->setChecked(ShowRenamed == 1);
}

void SettingsWindow::RefreshFilterList() {
  if (Importing()) return;
  // Built in full first and published in one step, so no event is ever
  // tested against a half-built or empty filter text meanwhile. Without an
  // open store the list and FilterText are empty: nothing the store cannot
  // show keeps hiding events.
  std::vector<FilterEntry> entries;
  std::string text;
  if (m_storeOpen) ReadFilterEntries(&entries, &text);
  m_rows->ShowEntries(std::move(entries));
  if (m_rows->RowCount() > 0) LastFilterRow = m_rows->RowCount() - 1;
  FilterText->Store(std::move(text));
}

void SettingsWindow::AddFilterEntry() {
  if (Importing()) return;
  const QString typed = m_entryBox->text();
  // The placeholder is never an entry, and neither is the empty text.
  if (typed.isEmpty() || typed == Tr(kEntryPlaceholder)) return;
  if (ChangeRefused(this)) return;
  // Stored as typed, without trimming; the store keeps the first 512 bytes.
  // An entry that code page 936 cannot hold would be stored as another
  // name: it is refused instead, and stays in the box to be corrected.
  const std::string utf8 = typed.toStdString();
  std::string entry;
  if (!Utf8ToCp936Exact(utf8, &entry)) {
    ShowMessage(this, Tr(kNoticeTitle), Tr(kEntryNotStorableText) + Text(DisplayName(utf8)));
    return;
  }
  if (m_storeOpen) AddFilterRecord(entry);
  m_entryBox->clear();
  m_entryBox->setFocus();
  RefreshFilterList();
}

void SettingsWindow::DeleteCheckedEntries() {
  if (Importing() || ChangeRefused(this)) return;
  std::vector<int> checked;
  for (int row = 0; row < m_rows->RowCount(); ++row) {
    if (m_rows->GetRowCheck(row) == 1) checked.push_back(row);
  }
  RemoveEntriesOfRows(checked);
  RefreshFilterList();
}

void SettingsWindow::ClearFilterStore() {
  if (Importing() || ChangeRefused(this)) return;
  if (m_storeOpen) RemoveAllFilterRecords();
  // The list and FilterText follow at once: no removed entry keeps hiding
  // events.
  RefreshFilterList();
}

// Applied to all rows in one step (-1), which a million rows notice.
void SettingsWindow::CheckAllRows() { m_rows->SetRowCheck(-1, 1); }

void SettingsWindow::UncheckAllRows() { m_rows->SetRowCheck(-1, 0); }

void SettingsWindow::InvertRowChecks() { m_rows->InvertRowChecks(); }

void SettingsWindow::ToggleCurrentRowCheck() {
  // The first selected row, wherever the double click landed; with none
  // selected there is nothing to toggle.
  const int row = m_list->SelectedRow();
  if (row < 0) return;
  m_rows->SetRowCheck(row, m_rows->GetRowCheck(row) == 1 ? 0 : 1);
}

void SettingsWindow::ShowFilterMenu() { m_menu->popup(QCursor::pos()); }

void SettingsWindow::DeleteCurrentEntry() {
  if (Importing()) return;
  const int row = m_list->SelectedRow();
  // With no row selected nothing is removed: the person chose no entry.
  if (row < 0 || ChangeRefused(this)) return;
  RemoveEntriesOfRows({row});
  // The list shows the store again, so every later row's value names its
  // own record after the purge has closed up the numbers.
  RefreshFilterList();
}

void SettingsWindow::CopyEntryName() {
  QGuiApplication::clipboard()->setText(
      Cp936Text(m_rows->GetCellText(m_list->SelectedRow(), FilterListModel::kEntryColumn)));
}

void SettingsWindow::OnEntryBoxFocus() {
  SetEntryBoxColour(true);
  if (m_entryBox->text() == Tr(kEntryPlaceholder)) m_entryBox->clear();
  m_entryBox->setPlaceholderText({});
}

void SettingsWindow::OnEntryBoxBlur() {
  SetEntryBoxColour(false);
  // Shown only while the box is empty.
  m_entryBox->setPlaceholderText(Tr(kEntryPlaceholder));
}

void SettingsWindow::ConfirmSettings() {
  if (m_confirmed) return;
  m_confirmed = true;
  StopImport();
  SaveMonitorOptions(m_createdBox->isChecked(), m_modifiedBox->isChecked(), m_deletedBox->isChecked(),
                     m_renamedBox->isChecked());
  if (m_storeOpen) {
    CloseStore();
    m_storeOpen = false;
  }
  hide();
  deleteLater();
}

void SettingsWindow::CloseSettingsWindow() {
  // Closing saves the switches exactly as "确定" does.
  ConfirmSettings();
}

// ---- helpers ----

void SettingsWindow::RemoveEntriesOfRows(const std::vector<int>& rows) {
  if (!m_storeOpen) return;
  // Each row names its record by its value; the row's entry guards against
  // a value that no longer names it (an entry that never reached the store).
  std::vector<FilterEntry> entries;
  entries.reserve(rows.size());
  for (int row : rows) {
    entries.push_back({m_rows->GetCellText(row, FilterListModel::kEntryColumn), m_rows->GetRowValue(row)});
  }
  RemoveFilterRecords(entries);
}

void SettingsWindow::SetEntryBoxColour(bool focused) {
  QPalette colours = m_entryBox->palette();
  colours.setColor(QPalette::Base, focused ? kEntryFocused : kEntryBlurred);
  m_entryBox->setPalette(colours);
}

void SettingsWindow::SetStoreCommandsEnabled(bool enabled) {
  // A store that can only be read keeps the commands that change it off.
  const bool changes = enabled && !m_readOnly;
  for (QWidget* control : {static_cast<QWidget*>(m_addButton), static_cast<QWidget*>(m_deleteButton),
                           static_cast<QWidget*>(m_importButton), static_cast<QWidget*>(m_clearButton)}) {
    control->setEnabled(changes);
  }
  m_refreshButton->setEnabled(enabled);
  m_exportButton->setEnabled(enabled);
  m_entryBox->setEnabled(!m_readOnly);
  for (QAction* action : {m_deleteAction, m_importAction}) action->setEnabled(changes);
  m_exportAction->setEnabled(enabled);
}

void SettingsWindow::FitOuterSize() {
  // The frame's size is known only once the window manager has framed the
  // window, possibly after the first showing; without a frame the client
  // area is the whole outer size.
  const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  const QSize client(kOuterWidth - frame.left() - frame.right(), kOuterHeight - frame.top() - frame.bottom());
  if (client.isValid() && client != size()) setFixedSize(client);
}

// ---- events ----

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitOuterSize();
  if (!m_centred) m_centred = CentreOnScreen(this);
}

void SettingsWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FitOuterSize();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  CloseSettingsWindow();
  event->accept();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // Esc closes the window as the close box does (and so saves the switches).
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_entryBox) {
    if (event->type() == QEvent::FocusIn) OnEntryBoxFocus();
    if (event->type() == QEvent::FocusOut) OnEntryBoxBlur();
  }
  return QWidget::eventFilter(watched, event);
}

SettingsWindow* OpenSettingsWindow(QWidget* owner) {
  SettingsWindow* window = nullptr;
  for (SettingsWindow* each : owner->findChildren<SettingsWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!each->Closing()) window = each;
  }
  if (window == nullptr) window = new SettingsWindow(owner);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace dirmon
