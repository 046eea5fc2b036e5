#include "ui/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace dirmon {
namespace {

// Starting a file manager through D-Bus activation can take a few seconds.
constexpr int kShowItemsTimeoutMs = 10000;

const QString kArrow = QStringLiteral("->");

// The length of the leading folders `a` and `b` have in common, up to and
// including the last "/" they share.
qsizetype SharedFolders(const QString& a, const QString& b) {
  qsizetype shared = 0;
  const qsizetype limit = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < limit && a[i] == b[i]; ++i) {
    if (a[i] == QLatin1Char('/')) shared = i + 1;
  }
  return shared;
}

QString ParentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return path.left(slash);
}

// Opens the nearest existing folder at or above `path` with the desktop's
// default handler.
void OpenFolderOf(const QString& path) {
  QString folder = path;
  while (!QFileInfo(folder).isDir() && folder != QStringLiteral("/")) folder = ParentOf(folder);
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

QString NewPathOfRename(const QString& text) {
  qsizetype bestAt = -1;
  qsizetype bestShared = -1;
  for (qsizetype at = text.indexOf(kArrow); at >= 0; at = text.indexOf(kArrow, at + 1)) {
    const qsizetype start = at + kArrow.size();
    if (at == 0 || start >= text.size() || text[start] != QLatin1Char('/')) continue;
    const qsizetype shared = SharedFolders(text.left(at), text.mid(start));
    if (shared > bestShared) {
      bestShared = shared;
      bestAt = start;
    }
  }
  return bestAt < 0 ? text : text.mid(bestAt);
}

void ShowInFileManager(const QString& path, QObject* context) {
  if (!QFileInfo::exists(path)) {
    OpenFolderOf(path);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolderOf(ParentOf(path));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                     QString::fromLatin1(kFileManagerPath),
                                                     QString::fromLatin1(kFileManagerInterface),
                                                     QStringLiteral("ShowItems"));
  const QString uri = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
  call << QStringList{uri} << QString();  // the items, and no start-up id
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [path](QDBusPendingCallWatcher* done) {
    if (done->isError()) OpenFolderOf(ParentOf(path));
    done->deleteLater();
  });
}

}  // namespace dirmon
