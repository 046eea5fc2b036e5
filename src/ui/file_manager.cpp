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
