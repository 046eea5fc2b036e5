#include "ui/directory_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCollator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include "ui/name_text.h"

namespace dirmon {
namespace {
constexpr int kPathRole = Qt::UserRole;

bool IsBelow(const QString& path, const QString& dir) {
  if (dir == QStringLiteral("/")) return path.startsWith(QLatin1Char('/'));
  return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

QString JoinPath(const QString& directory, const QString& name) {
  return directory.endsWith(QLatin1Char('/')) ? directory + name : directory + QLatin1Char('/') + name;
}

// The names of the directories in `directory` (by bytes), "." and ".."
// and symbolic links left out, hidden ones included.
std::vector<std::string> SubdirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), &::closedir);
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isDirectory = ::fstatat(::dirfd(stream.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
    }
    if (isDirectory) names.emplace_back(name);
  }
  return names;
}

// `path` without trailing "/"s; "/" stays "/".
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}
}  // namespace

DirectoryBox::DirectoryBox(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  header()->hide();
  setRootIsDecorated(false);
  setIndentation(10);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) { OpenFolder(item); });
  Rebuild();
}

void DirectoryBox::OpenFolder(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  const QString path = item->data(0, kPathRole).toString();
  if (path.isEmpty()) return;
  m_current = path;
  Rebuild();
  emit directoryChanged();
}

void DirectoryBox::keyPressEvent(QKeyEvent* event) {
  // Enter opens the folder under the keyboard's cursor, as a double click does.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OpenFolder(currentItem());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void DirectoryBox::SetCurrentDirectory(const QString& root, const QString& directory) {
  m_root = WithoutTrailingSlash(root.isEmpty() ? QStringLiteral("/") : root);
  m_current = WithoutTrailingSlash(directory.isEmpty() ? m_root : directory);
  if (!IsBelow(m_current, m_root)) m_root = QStringLiteral("/");
  Rebuild();
}

void DirectoryBox::Rebuild() {
  clear();
  const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

  // The chain: the root as its full path, then one folder per level.
  auto* item = new QTreeWidgetItem(this, QStringList(m_root));
  item->setData(0, kPathRole, m_root);
  item->setIcon(0, openIcon);
  QString path = m_root;
  const QString rest = m_current.mid(m_root == QStringLiteral("/") ? 1 : m_root.size() + 1);
  for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    path = JoinPath(path, part);
    auto* child = new QTreeWidgetItem(item, QStringList(ShownName(NameBytes(part))));
    child->setData(0, kPathRole, path);
    child->setIcon(0, openIcon);
    item->setExpanded(true);
    item = child;
  }
  QTreeWidgetItem* current = item;

  // Every directory in it but "." and "..", hidden ones included; symbolic
  // links are left out, as a watch does not follow them. Each is shown with
  // escapes for what is not text, and keeps its exact bytes for opening.
  struct Folder {
    QString shown, name;
  };
  std::vector<Folder> folders;
  for (const std::string& name : SubdirectoryNames(NameBytes(m_current))) {
    folders.push_back({ShownName(name), NameText(name)});
  }
  QCollator order;
  order.setCaseSensitivity(Qt::CaseInsensitive);
  std::sort(folders.begin(), folders.end(),
            [&order](const Folder& a, const Folder& b) { return order.compare(a.shown, b.shown) < 0; });
  for (const Folder& folder : folders) {
    auto* child = new QTreeWidgetItem(current, QStringList(folder.shown));
    child->setData(0, kPathRole, JoinPath(m_current, folder.name));
    child->setIcon(0, closedIcon);
  }
  current->setExpanded(true);
  setCurrentItem(current);
  scrollToItem(current);
}

}  // namespace dirmon
