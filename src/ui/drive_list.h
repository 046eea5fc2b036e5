// The drive box's items: the mounted filesystems a person may want to watch,
// each shown as its mount point followed by a word for its kind (in the
// windows' language, window_text.h).
//
//   block device (ext4, xfs, btrfs, vfat, …)   " （硬盘）" and, when the
//                                               filesystem has one, " " + label
//   removable block device (USB stick, card)   no word
//   optical medium (iso9660, udf on /dev/sr*)  " （光驱）"
//   network filesystem (nfs, cifs, sshfs, …)   " （网络驱动器）"
//   tmpfs, ramfs                               " （内存虚拟驱动器）"
//
// The kernel's own filesystems (proc, sysfs, cgroup, …), snap images, and
// mounts below /proc, /sys, /dev and /run (but /run/media, where removable
// media appear on some desktops) are left out, as are mounts of single files.
// The root "/" is always listed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dirmon {

struct DriveItem {
  std::string mountPoint;  // UTF-8, no trailing "/" (the root is "/")
  std::string text;        // what the drive box shows
};

// What the items need to know about the system beyond the mount table.
struct DriveProbe {
  std::function<std::string(const std::string& device)> label;    // "" when none
  std::function<bool(const std::string& device)> removable;
  std::function<bool(const std::string& path)> isDirectory;
};

// The items for a mount table in the format of /proc/self/mountinfo, sorted
// by mount point. A mount point mounted more than once is listed once, as
// the last (visible) mount.
std::vector<DriveItem> DriveItems(std::string_view mountInfo, const DriveProbe& probe);

// The items of the running system: /proc/self/mountinfo, labels from
// /dev/disk/by-label, removable devices from /sys/class/block.
std::vector<DriveItem> SystemDrives();

// The index of the item whose mount point holds `path` (the longest such
// mount point), or -1.
int DriveOf(const std::vector<DriveItem>& items, std::string_view path);

}  // namespace dirmon
