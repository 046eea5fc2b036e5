// What the main window remembers between runs, and starting on a directory
// given at start-up.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>

#include "eventlog/row_sink.h"
#include "settings/options_file.h"
#include "settings/window_memory.h"
#include "ui/directory_box.h"
#include "ui/drive_list.h"
#include "ui/main_window.h"
#include "ui/name_text.h"
#include "ui/report_list.h"
#include "ui/window_memory_ui.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

QString ExpandHomePath(const QString& path) {
  if (path == QStringLiteral("~")) return QDir::homePath();
  if (path.startsWith(QStringLiteral("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

void MainWindow::ShowDirectory(const QString& directory) {
  // The drive box shows the filesystem that holds it, and the directory box
  // the chain of folders from that filesystem's root.
  std::vector<DriveItem> drives;
  for (int i = 0; i < m_driveBox->count(); ++i) {
    drives.push_back({m_driveBox->itemData(i).toString().toStdString(), {}});
  }
  const int index = DriveOf(drives, QFile::encodeName(directory).toStdString());
  const QString root = index >= 0 ? m_driveBox->itemData(index).toString() : QStringLiteral("/");
  if (index >= 0) m_driveBox->setCurrentIndex(index);
  m_dirBox->SetCurrentDirectory(root, directory);
  m_pathBox->setText(directory);
}

void MainWindow::RestoreWindowMemory() {
  const WindowMemory memory = ReadWindowMemory(OptionsFilePath());
  // A directory that has gone since leaves the window at "/".
  if (!memory.directory.empty() && IsDirectory(memory.directory)) {
    ShowDirectory(NameText(memory.directory));
  }
  // A place on a screen that is no longer there is not kept: the window is
  // centred instead.
  if (memory.place) {
    const QRect place(memory.place->x, memory.place->y, memory.place->width, memory.place->height);
    resize(place.size());
    if (QGuiApplication::screenAt(place.center()) != nullptr) {
      move(place.topLeft());
      m_centred = true;
    }
  }
  for (size_t column = 0; column < memory.columnWidths.size() && column < 3; ++column) {
    m_list->setColumnWidth(static_cast<int>(column), memory.columnWidths[column]);
  }
}

void MainWindow::SaveWindowMemory() {
  // The three columns every list has; "进程" comes and goes with its button.
  std::vector<int> widths;
  for (int column = 0; column < std::min(m_list->horizontalHeader()->count(), kProcessColumn); ++column) {
    widths.push_back(m_list->KeptColumnWidth(column));
  }
  // Nothing to tell the person when this fails: the next start is only
  // laid out as the first one was.
  const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : QRect(pos(), size());
  SaveWindowLayout(OptionsFilePath(), {normal.x(), normal.y(), normal.width(), normal.height()}, widths);
}

void MainWindow::RememberWatchedDirectory(const QString& path) {
  SaveLastDirectory(OptionsFilePath(), NameBytes(path));
}

void MainWindow::WatchDirectoryNow(const QString& path) {
  const QString directory = ExpandHomePath(path);
  if (IsDirectory(NameBytes(directory))) {
    ShowDirectory(directory);
  } else {
    m_pathBox->setText(directory);  // the start then says why it cannot watch it
  }
  StartMonitoring();
}

}  // namespace dirmon
