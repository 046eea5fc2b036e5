// The settings window's test classes; ui_tests_main.cpp runs them.
#pragma once

#include <memory>

#include <QObject>
#include <QTemporaryDir>

namespace ui_test {

// The settings window: controls, the filter list and its commands, the
// entry box, the switches, and what reaches a running watch.
class SettingsWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs init before and cleanup after every test function. A slot ending in _data
  // supplies the rows for the slot of the same name without that suffix.
  void init();
  // Runs after every test function, whether it passed or failed.
  void cleanup();
  void controlsHaveTheirNamesCaptionsAndPlaces_data();
  void controlsHaveTheirNamesCaptionsAndPlaces();
  void windowIsAFixedOwnedWindowWithItsFilterMenu();
  // Works on a bare FilterListModel, with no window involved.
  void filterListRowsKeepTheListContract();
  void filterListShowsLongEntriesCutForDisplayOnly();
  void captionEditsNeverReachTheStore();
  void opensWithTheStoreAndTheSwitches_data();
  void opensWithTheStoreAndTheSwitches();
  void storeThatCannotBeOpenedIsReportedAndChangesNothing();
  void addAppendsTheTypedEntry_data();
  void addAppendsTheTypedEntry();
  void addIgnoresThePlaceholderAndTheEmptyText_data();
  void addIgnoresThePlaceholderAndTheEmptyText();
  void deleteRemovesTheCheckedEntries_data();
  void deleteRemovesTheCheckedEntries();
  void clearEmptiesStoreListAndFilterText();
  void refreshShowsTheStore();
  void checkCommandsOfTheFilterMenu_data();
  void checkCommandsOfTheFilterMenu();
  void doubleClickTogglesTheSelectedRowOnly();
  void deleteCurrentEntryRemovesTheSelectedRowsRecord();
  void copyEntryNamePutsTheEntryOnTheClipboard();
  void entryBoxColourAndPlaceholderFollowTheFocus();
  void switchesAreSavedHoweverTheWindowCloses_data();
  void switchesAreSavedHoweverTheWindowCloses();
  void settingAgainBringsTheOneWindowToTheFront();
  // Closes the main window while the settings window is open, then checks setting.ini and the
  // switches.
  void closingTheMainWindowFirstSavesNothing();
  // Starts a real watch on m_watched and waits for its event rows.
  void filterChangesReachTheRunningWatchAtOnce();
  void uncheckedModificationStopsNewModificationRows();
  // Forks a second process that opens the same list.edb.
  void changesAreRefusedWhileAnotherCopyHoldsTheStore();

 private:
  // Replaced by each init. That destroys the previous QTemporaryDir and, with it, its directory,
  // so no test sees another's files.
  std::unique_ptr<QTemporaryDir> m_watched;  // fresh for each test
};

// Export to and import from filter list text files.
class FilterListIoTest : public QObject {
  Q_OBJECT
 private slots:
  // The only per-test hook of this class: it has no init and keeps no directory of its own.
  void cleanup();
  void exportWritesEveryRowWithCrLf_data();
  void exportWritesEveryRowWithCrLf();
  void exportThatCannotWriteSaysSo_data();
  void exportThatCannotWriteSaysSo();
  void cancelledChooserDoesNothing_data();
  void cancelledChooserDoesNothing();
  void chooserStartsWithTheLastChosenPath();
  void importAddsEveryLine_data();
  void importAddsEveryLine();
  void importingTwiceAddsTheLinesAgain();
  void longLineIsShownWholeAndStoredCut();
  void unreadableFileSaysSoAndAddsNothing_data();
  void unreadableFileSaysSoAndAddsNothing();
  void deleteOfAnImportedRowRemovesItsRecord();
  void importWithoutStoreStillFillsListAndFilterText();
  void importRunsInSlicesWhileTheWindowAnswers();
  void closingDuringAnImportKeepsStoreAndFilterTextInStep();
};

}  // namespace ui_test
