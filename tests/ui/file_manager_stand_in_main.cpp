// The stand-in file manager that the window tests start on their private
// session bus (file_manager_stand_in.h): registers
// org.freedesktop.FileManager1, writes "ready", then writes each ShowItems
// call's URIs as one line, separated by tabs. Ends on SIGTERM.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

#include "ui/file_manager.h"

namespace {

class StandInObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    // URIs are percent-encoded: they hold no tab and no line break.
    const QByteArray line = uris.join(QLatin1Char('\t')).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  StandInObject object;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(QString::fromLatin1(dirmon::kFileManagerPath), &object, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QString::fromLatin1(dirmon::kFileManagerService))) {
    std::fprintf(stderr, "file manager stand-in: cannot register on the bus\n");
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "file_manager_stand_in_main.moc"
