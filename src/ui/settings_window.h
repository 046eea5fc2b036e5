// The settings window "设置": the filter list with the filter store behind
// it, the entry box that adds to it, its import and export, and the four
// check boxes of the event-kind switches.
//
// The main window owns at most one, not modal; monitoring goes on while it
// is shown. From its creation until it is confirmed or closed it holds the
// filter store "list.edb" open and current, and every change of the store
// shows at once in the list and in FilterText, which the event dispatcher
// reads for the next event. The switches are saved, and take effect, when
// the window is confirmed with "确定" or closed in any other way (close
// box, system menu, Esc). When the main window goes first, this window goes
// with it without saving the switches.
//
// Everything here runs on the window thread. FilterText is replaced as a
// whole (SharedText) and the switches are atomics, so the window never waits
// for the dispatcher.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace dirmon {

class FilterImportRunner;
class FilterListModel;
class ReportList;

// Texts the window shows (UTF-8).
inline constexpr char kSettingsTitle[] = "设置";
inline constexpr char kEntryPlaceholder[] = "在此输入要添加或者删除的记录";
// Followed by the entry: it holds a character that code page 936, the
// encoding of list.edb, cannot hold.
inline constexpr char kEntryNotStorableText[] = "该条目含有 list.edb 无法保存的字符，未添加：";

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own, owned by `owner` (the main window).
  explicit SettingsWindow(QWidget* owner);
  ~SettingsWindow() override;

  // ---- the window's handlers ----
  void InitSettingsWindow();
  void RefreshFilterList();
  void AddFilterEntry();
  void DeleteCheckedEntries();
  void ClearFilterStore();
  void CheckAllRows();
  void InvertRowChecks();
  void UncheckAllRows();
  void ToggleCurrentRowCheck();
  void ShowFilterMenu();
  void DeleteCurrentEntry();
  void CopyEntryName();
  void OnEntryBoxFocus();
  void OnEntryBoxBlur();
  void ConfirmSettings();
  void CloseSettingsWindow();

  // ---- import and export (filter_list_io.cpp) ----
  void ExportFilterList();
  void ImportFilterList();

  // The filter menu "右键"; it is only ever opened as a popup.
  QMenu* FilterMenu() const { return m_menu; }
  // True while an import runs; the commands that change the store are
  // disabled meanwhile.
  bool Importing() const { return m_import != nullptr; }
  // True once the window has been confirmed or closed (it is then on its way
  // out and is never shown again).
  bool Closing() const { return m_confirmed; }

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildFilterMenu();
  void FitOuterSize();
  void SetEntryBoxColour(bool focused);
  // Removes the records of these rows from the store (RemoveFilterRecords).
  void RemoveEntriesOfRows(const std::vector<int>& rows);
  void SetStoreCommandsEnabled(bool enabled);
  void OnImportProgress(int progress);
  void OnImportFinished();
  void StopImport();

  // Controls, named as the window's form names them.
  QGroupBox* m_listGroup = nullptr;     // 分组框1
  ReportList* m_list = nullptr;         // 超级列表框1
  QLineEdit* m_entryBox = nullptr;      // 编辑框1
  QGroupBox* m_buttonGroup = nullptr;   // 分组框3
  QPushButton* m_addButton = nullptr;   // 按钮1
  QPushButton* m_deleteButton = nullptr;  // 按钮2
  QPushButton* m_refreshButton = nullptr;  // 按钮3
  QPushButton* m_importButton = nullptr;   // 按钮4
  QPushButton* m_exportButton = nullptr;   // 按钮5
  QPushButton* m_clearButton = nullptr;    // 按钮6
  QGroupBox* m_switchGroup = nullptr;   // 分组框4
  QCheckBox* m_createdBox = nullptr;    // 选择框_判断创建
  QCheckBox* m_deletedBox = nullptr;    // 选择框_判断删除
  QCheckBox* m_modifiedBox = nullptr;   // 选择框_判断修改
  QCheckBox* m_renamedBox = nullptr;    // 选择框_判断重命名
  QPushButton* m_okButton = nullptr;    // 按钮7
  QProgressBar* m_importProgress = nullptr;  // 进度条_导入: shown while importing
  FilterListModel* m_rows = nullptr;

  QMenu* m_menu = nullptr;
  QAction* m_deleteAction = nullptr;
  QAction* m_importAction = nullptr;
  QAction* m_exportAction = nullptr;

  // The file chooser's last confirmed path, filled in at its next showing
  // (import and export share it); until then the chooser starts in the
  // user's home folder.
  QString m_dialogPath;

  FilterImportRunner* m_import = nullptr;  // the running import, if any
  bool m_storeOpen = false;          // this window opened the store
  bool m_readOnly = false;           // its changes cannot be saved
  bool m_confirmed = false;          // saved and on its way out
  bool m_centred = false;
};

// The settings window of `owner`: shows it, creating it first when there is
// none, and brings it to the front.
SettingsWindow* OpenSettingsWindow(QWidget* owner);

}  // namespace dirmon
