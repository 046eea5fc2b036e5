// The directory box: the chain of folders from the root of one filesystem
// down to the current directory, and under the current directory its
// sub-folders. Double-clicking a folder, or Enter on it, makes it the
// current directory.
#pragma once

#include <QString>
#include <QTreeWidget>

namespace dirmon {

class DirectoryBox : public QTreeWidget {
  Q_OBJECT

 public:
  explicit DirectoryBox(QWidget* parent = nullptr);

  // Shows `directory` below `root` (a mount point). A directory that is not
  // below `root` is shown below "/". Raises no notification.
  void SetCurrentDirectory(const QString& root, const QString& directory);

  // The current directory's path, without a trailing "/" ("/" for the root
  // of the tree of "/").
  QString CurrentDirectory() const { return m_current; }
  QString Root() const { return m_root; }

 signals:
  // The person made another folder current (a double click, or Enter).
  void directoryChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Rebuild();
  void OpenFolder(QTreeWidgetItem* item);

  QString m_root = QStringLiteral("/");
  QString m_current = QStringLiteral("/");
};

}  // namespace dirmon
