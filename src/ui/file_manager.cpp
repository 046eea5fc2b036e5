#include "ui/file_manager.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "text/utf8.h"
#include "ui/message_box.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {

// Starting a file manager through D-Bus activation can take a few seconds.
constexpr int kShowItemsTimeoutMs = 10000;

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens the nearest existing folder at or above `path` with the desktop's
// default handler; when there is none to start (no xdg-open, no desktop),
// says so instead of doing nothing without a word.
void OpenFolderOf(const std::string& path, const std::string& file, QWidget* owner) {
  std::string folder = path;
  while (!IsDirectory(folder) && folder != "/") folder = ParentOf(folder);
  if (QDesktopServices::openUrl(QUrl::fromEncoded(FileUri(folder)))) return;
  const std::string shown = DisplayName(file);
  ShowMessage(owner, Tr(kNoticeTitle), Tr(kNothingToShowText) + Text(shown));
}

}  // namespace

QByteArray FileUri(std::string_view path) {
  if (IsWellFormedUtf8(path)) {
    return QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))).toEncoded();
  }
  // A name that is not UTF-8 has no QString of its own: its bytes are
  // percent-encoded as they are, so the URI still names exactly that file.
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return QByteArrayLiteral("file://") + bytes.toPercentEncoding("/");
}

void ShowInFileManager(const std::string& path, QWidget* owner) {
  if (!Exists(path)) {
    OpenFolderOf(path, path, owner);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolderOf(ParentOf(path), path, owner);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                     QString::fromLatin1(kFileManagerPath),
                                                     QString::fromLatin1(kFileManagerInterface),
                                                     QStringLiteral("ShowItems"));
  const QString uri = QString::fromLatin1(FileUri(path));
  call << QStringList{uri} << QString();  // the items, and no start-up id
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [path, owner](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (done->isError()) OpenFolderOf(ParentOf(path), path, owner);
  });
}

}  // namespace dirmon
