/*
 * Table-driven Qt tests for two drive box functions: dirmon::DriveItems, which turns a mountinfo
 * text and a probe into the listed drives, and dirmon::DriveOf, which picks the item index that
 * holds a path. Probe answers the label, removable and directory questions from fixed device names
 * and paths. Mount builds one well-formed mountinfo line, and Lines flattens the resulting items
 * into "mountPoint|text" strings, so one QCOMPARE checks both fields and their order. Each _data
 * slot adds rows whose columns the matching test slot fetches by name.
 */
#include <QTest>

#include "ui/drive_list.h"
#include "ui/ui_test_support.h"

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

namespace {

// A probe that knows a labelled system disk, a removable stick and one file
// mounted in place of /etc/hosts.
dirmon::DriveProbe Probe() {
  dirmon::DriveProbe probe;
  // Only /dev/sda1 has a label; every other device gets an empty one, which the expected texts
  // show as no trailing word.
  probe.label = [](const std::string& device) { return device == "/dev/sda1" ? std::string("系统") : std::string(); };
  // Only /dev/sdb1 counts as removable, so both of its mounts in the removable row get no kind
  // word.
  probe.removable = [](const std::string& device) { return device == "/dev/sdb1"; };
  // Every path but /etc/hosts is a directory, which is what drops the file-over-file row.
  probe.isDirectory = [](const std::string& path) { return path != "/etc/hosts"; };
  return probe;
}

QStringList Lines(const std::vector<dirmon::DriveItem>& items) {
  QStringList lines;
  for (const dirmon::DriveItem& item : items) {
    lines.append(QString::fromStdString(item.mountPoint) + QLatin1Char('|') + QString::fromStdString(item.text));
  }
  return lines;
}

// One mountinfo line for `mountPoint` of `type` from `source`.
QString Mount(int id, const QString& mountPoint, const QString& type, const QString& source) {
  // The fixed fields are parent 1, device 8:1, root /, options and one optional field before the
  // "-" separator; e.g. Mount(2, "/data", "xfs", "/dev/sdc1") gives "2 1 8:1 / /data rw,relatime
  // shared:1 - xfs /dev/sdc1 rw\n".
  return QStringLiteral("%1 1 8:1 / %2 rw,relatime shared:1 - %3 %4 rw\n").arg(id).arg(mountPoint, type, source);
}

}  // namespace

void DriveListTest::itemsForMountTable_data() {
  QTest::addColumn<QString>("table");
  QTest::addColumn<QStringList>("items");

  QTest::newRow("labelled system disk")
      << Mount(1, "/", "ext4", "/dev/sda1") << QStringList{"/|/ （硬盘） 系统"};
  QTest::newRow("disk without label")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/data", "xfs", "/dev/sdc1")
      << QStringList{"/|/ （硬盘） 系统", "/data|/data （硬盘）"};
  // The overlay source names no device, so no kind word follows the mount point.
  QTest::newRow("container root is listed without a word")
      << Mount(1, "/", "overlay", "overlay") << QStringList{"/|/"};
  // Of ten mounts only / and /boot/efi remain, and the vfat partition on /dev/sda2 still gets 硬盘.
  QTest::newRow("kernel filesystems and system places are left out")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/proc", "proc", "proc") +
             Mount(3, "/sys", "sysfs", "sysfs") + Mount(4, "/sys/fs/cgroup", "cgroup2", "cgroup2") +
             Mount(5, "/dev/shm", "tmpfs", "tmpfs") + Mount(6, "/run", "tmpfs", "tmpfs") +
             Mount(7, "/run/user/1000", "tmpfs", "tmpfs") + Mount(8, "/boot/efi", "vfat", "/dev/sda2") +
             Mount(9, "/snap/core/1", "squashfs", "/dev/loop0") + Mount(10, "/mnt/x", "fuse.portal", "portal")
      << QStringList{"/|/ （硬盘） 系统", "/boot/efi|/boot/efi （硬盘）"};
  // Items come out sorted by mount point, not in table order: /tmp, mount 2, comes last. The same
  // udf type gives 光驱 on /dev/sr1 but 硬盘 on /dev/sdc1.
  QTest::newRow("memory, network and optical")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/tmp", "tmpfs", "tmpfs") +
             Mount(3, "/mnt/ram", "ramfs", "ramfs") + Mount(4, "/net/home", "nfs4", "server:/home") +
             Mount(5, "/net/share", "cifs", "//server/share") +
             Mount(6, "/net/remote", "fuse.sshfs", "me@host:") + Mount(7, "/media/cd", "iso9660", "/dev/sr0") +
             Mount(8, "/media/dvd", "udf", "/dev/sr1") + Mount(9, "/media/disk", "udf", "/dev/sdc1")
      << QStringList{"/|/ （硬盘） 系统",
                     "/media/cd|/media/cd （光驱）",
                     "/media/disk|/media/disk （硬盘）",
                     "/media/dvd|/media/dvd （光驱）",
                     "/mnt/ram|/mnt/ram （内存虚拟驱动器）",
                     "/net/home|/net/home （网络驱动器）",
                     "/net/remote|/net/remote （网络驱动器）",
                     "/net/share|/net/share （网络驱动器）",
                     "/tmp|/tmp （内存虚拟驱动器）"};
  QTest::newRow("removable media get no word, also under /run/media")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/media/me/STICK", "vfat", "/dev/sdb1") +
             Mount(3, "/run/media/me/CARD", "exfat", "/dev/sdb1")
      << QStringList{"/|/ （硬盘） 系统", "/media/me/STICK|/media/me/STICK", "/run/media/me/CARD|/run/media/me/CARD"};
  // The mountinfo octal escape \040 must become a space in both the mount point and the text.
  QTest::newRow("escaped space in a mount point")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/mnt/my\\040disk", "ext4", "/dev/sdc1")
      << QStringList{"/|/ （硬盘） 系统", "/mnt/my disk|/mnt/my disk （硬盘）"};
  // Both /srv lines give one item, and its word follows mount 3's tmpfs.
  QTest::newRow("a later mount hides an earlier one at the same place")
      << Mount(1, "/", "ext4", "/dev/sda1") + Mount(2, "/srv", "ext4", "/dev/sdc1") +
             Mount(3, "/srv", "tmpfs", "tmpfs")
      << QStringList{"/|/ （硬盘） 系统", "/srv|/srv （内存虚拟驱动器）"};
  QTest::newRow("a file mounted in place of a file is no drive")
      << Mount(1, "/", "overlay", "overlay") + Mount(2, "/etc/hosts", "ext4", "/dev/sda1")
      << QStringList{"/|/"};
  // The first line has three optional fields before "-"; "garbage" and a line with no separator
  // add no item.
  QTest::newRow("optional fields and broken lines")
      << QStringLiteral("1 0 8:1 / / rw master:3 propagate_from:2 unbindable - ext4 /dev/sda1 rw\n"
                        "garbage\n"
                        "2 1 0:5 / /broken rw\n")
      << QStringList{"/|/ （硬盘） 系统"};
}

void DriveListTest::itemsForMountTable() {
  QFETCH(QString, table);
  QFETCH(QStringList, items);
  QCOMPARE(Lines(dirmon::DriveItems(table.toStdString(), Probe())), items);
}

void DriveListTest::driveOfPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("drive");
  QTest::newRow("root") << "/" << 0;
  QTest::newRow("below a mount") << "/home/me/docs" << 1;
  QTest::newRow("the mount point itself") << "/home" << 1;
  // /homework begins with the characters of /home but is not below it, so only / holds it.
  QTest::newRow("a longer name is not below it") << "/homework" << 0;
  // Both / and /media/me/STICK hold the path; the longer mount point, index 2, is chosen.
  QTest::newRow("the deepest mount wins") << "/media/me/STICK/photos" << 2;
}

void DriveListTest::driveOfPath() {
  QFETCH(QString, path);
  QFETCH(int, drive);
  // The expected drive numbers are indexes into this vector, in this order.
  const std::vector<dirmon::DriveItem> items = {{"/", "/"}, {"/home", "/home"}, {"/media/me/STICK", "STICK"}};
  QCOMPARE(dirmon::DriveOf(items, path.toStdString()), drive);
}

}  // namespace ui_test

DIRMON_UI_TEST_MAIN(ui_test::DriveListTest)

#include "drive_list_test.moc"
