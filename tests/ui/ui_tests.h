// The window test classes; ui_tests_main.cpp runs them.
#pragma once

#include <memory>

#include <QObject>
#include <QTemporaryDir>

namespace ui_test {

// The drive box's items from mount tables.
class DriveListTest : public QObject {
  Q_OBJECT
 private slots:
  void itemsForMountTable_data();
  void itemsForMountTable();
  void driveOfPath_data();
  void driveOfPath();
};

// The report list's operations on both kinds of rows, batches from the
// record sink, and following the end.
class ReportListTest : public QObject {
  Q_OBJECT
 private slots:
  void operations_data();
  void operations();
  void filterRowsCheckStatesAndValues();
  void rowsFromAnotherThreadArriveInBatches();
  void viewFollowsTheEndUntilScrolledUp();
  void cleanup();
};

// The main window: controls, layout, states, start and stop, the drive and
// directory boxes, rows from a watched directory.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void controlsHaveTheirNamesCaptionsAndPlaces_data();
  void controlsHaveTheirNamesCaptionsAndPlaces();
  void recordListIsAPlainReportList();
  void resizeFollowsTheWindow_data();
  void resizeFollowsTheWindow();
  void startUpPreparesDataFilesAndShowsTheRoot();
  void storeThatCannotBeOpenedIsReported();
  void startAndStopSwitchTheStates_data();
  void startAndStopSwitchTheStates();
  void startThatFailsShowsWhyAndStaysIdle_data();
  void startThatFailsShowsWhyAndStaysIdle();
  void driveChoiceFillsPathAndDirectoryBoxes();
  void doubleClickedFolderBecomesCurrent();
  void rowsShowEveryKindOfChange();
  void removedWatchedDirectoryEndsMonitoring();
  void stopWorksWhileWatchesAreAdded();
  void startOnAFileIsRefusedAndALinkIsFollowed_data();
  void startOnAFileIsRefusedAndALinkIsFollowed();
  void watchLimitShowsTheNoticeAndReturnsToIdle();
  void unwatchedDirectoriesAreCountedAndNamed();
  void movedParentEndsMonitoringWithItsReason();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

// The record menu and its commands.
class RecordCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void recordMenuHoldsItsItemsInOrder();
  void menuEnablingFollowsTheSelection();
  void copyCommandsPutTheRowOnTheClipboard_data();
  void copyCommandsPutTheRowOnTheClipboard();
  void clearThenNextEventLandsInRowZero_data();
  void clearThenNextEventLandsInRowZero();
  void deleteMiddleRowThenNextEventLandsInLastRow();
  void aboutBoxNamesTheProgram();
  void pictureOpensTheProjectPage();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

// "定位文件(&F)" against a stand-in file manager on the private bus.
class LocateFileTest : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void newPathOfRename_data();
  void newPathOfRename();
  void fileManagerGetsTheFileUriIntact_data();
  void fileManagerGetsTheFileUriIntact();
  void withoutFileManagerTheFolderOpens();
  void deletedFileOpensItsFolder();

 private:
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

// Closing the window while events pour in.
class ShutdownTest : public QObject {
  Q_OBJECT
 private slots:
  void closingDuringABurstEndsCleanly();
};

}  // namespace ui_test
