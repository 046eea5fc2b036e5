/*
 * Turns the kernel's mount table into the drive box's list, and finds which listed mount holds a
 * path. DriveItems parses mountinfo text line by line. It drops system places, unwanted kinds and
 * mounts that are not folders, then names each remaining mount by its kind. Anything it must learn
 * from the system (labels, removability, whether a path is a folder) comes only through a
 * DriveProbe, so it works on any text. SystemDrives fills that probe from /dev/disk/by-label and
 * /sys/class/block and feeds it /proc/self/mountinfo. DriveOf matches a path to the longest listed
 * mount point.
 */
#include "ui/drive_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ui/window_text.h"

namespace dirmon {
namespace {

// Word passes these through Tr before use, so an item's text is in the windows' language, as
// UTF-8.
constexpr std::string_view kDiskWord = " （硬盘）";
constexpr std::string_view kNetworkWord = " （网络驱动器）";
constexpr std::string_view kOpticalWord = " （光驱）";
constexpr std::string_view kMemoryWord = " （内存虚拟驱动器）";

// A kind word in the windows' language.
std::string Word(std::string_view chinese) { return Tr(chinese).toStdString(); }

// DriveItems drops Other for every mount point except the root; Removable adds no word to the
// text.
enum class DriveKind { Disk, Removable, Optical, Network, Memory, Other };

// Matched exactly against the mount table's type field, and tried before every other rule in
// KindOf, so a FUSE network mount is not taken for a disk.
constexpr std::array kNetworkTypes = {
    std::string_view("nfs"),        std::string_view("nfs4"),          std::string_view("cifs"),
    std::string_view("smb3"),       std::string_view("smbfs"),         std::string_view("ncpfs"),
    std::string_view("afs"),        std::string_view("ceph"),          std::string_view("glusterfs"),
    std::string_view("lustre"),     std::string_view("9p"),            std::string_view("davfs"),
    std::string_view("fuse.sshfs"), std::string_view("fuse.rclone"),   std::string_view("fuse.s3fs"),
    std::string_view("fuse.davfs2"), std::string_view("fuse.curlftpfs"), std::string_view("fuse.glusterfs"),
};

bool Contains(const auto& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// True for `dir` itself or for a path that goes on with "/" right after it, so "/sysroot" is not
// below "/sys".
bool IsBelow(std::string_view path, std::string_view dir) {
  return path == dir || (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

// Mount points of the system's own plumbing, never a place a person picks.
bool IsSystemPlace(std::string_view mountPoint) {
  // Tested before the loop, because "/run/media/x" would otherwise match "/run" and be dropped.
  if (IsBelow(mountPoint, "/run/media")) return false;
  for (std::string_view dir : {"/proc", "/sys", "/dev", "/run"}) {
    if (IsBelow(mountPoint, dir)) return true;
  }
  return false;
}

// The kernel writes space, tab, newline and backslash in a mount table's
// paths as three-digit octal escapes ("\040").
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Example: "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits
    // after it is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Splits on single spaces and skips empty runs, so doubled spaces yield no empty fields. The views
// point into `line`, which must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// The rules are tried in order and the first match wins. udf counts as optical only on an optical
// device node; otherwise it reaches the block-device rule. A /dev/ source is Removable only when
// the probe has a removable routine that answers true. Sources outside /dev/ end as Other.
DriveKind KindOf(std::string_view type, const std::string& source, const DriveProbe& probe) {
  if (Contains(kNetworkTypes, type)) return DriveKind::Network;
  if (type == "tmpfs" || type == "ramfs") return DriveKind::Memory;
  if (type == "iso9660") return DriveKind::Optical;
  if (type == "udf" && (source.starts_with("/dev/sr") || source.starts_with("/dev/cdrom"))) return DriveKind::Optical;
  // Snap packages and similar read-only images are mounted from loop devices.
  if (type == "squashfs") return DriveKind::Other;
  if (source.starts_with("/dev/")) {
    return probe.removable && probe.removable(source) ? DriveKind::Removable : DriveKind::Disk;
  }
  return DriveKind::Other;
}

}  // namespace

std::vector<DriveItem> DriveItems(std::string_view mountInfo, const DriveProbe& probe) {
  std::map<std::string, std::string> byMountPoint;  // sorted by mount point
  size_t at = 0;
  while (at < mountInfo.size()) {
    const size_t end = std::min(mountInfo.find('\n', at), mountInfo.size());
    const std::vector<std::string_view> fields = Fields(mountInfo.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mountpoint options [optional…] - type source superoptions
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The dash ends the variable-length optional fields. A line with fewer than five fields, no
    // dash, or no type and source after the dash is skipped, which also covers the empty piece
    // after a final newline.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
    std::string mountPoint = Unescape(fields[4]);
    const std::string_view type = *(dash + 1);
    const std::string source = Unescape(*(dash + 2));

    // Erased before any filter runs, so a later mount that is itself left out still removes the
    // earlier listing for that mount point.
    byMountPoint.erase(mountPoint);  // a later mount hides an earlier one
    const bool root = mountPoint == "/";
    // The root passes all three filters, so it is listed even when its kind is Other.
    if (!root && IsSystemPlace(mountPoint)) continue;
    const DriveKind kind = KindOf(type, source, probe);
    if (kind == DriveKind::Other && !root) continue;
    // An empty isDirectory routine keeps the mount.
    if (!root && probe.isDirectory && !probe.isDirectory(mountPoint)) continue;

    std::string text = mountPoint;
    switch (kind) {
      case DriveKind::Disk: {
        text += Word(kDiskWord);
        const std::string label = probe.label ? probe.label(source) : std::string();
        if (!label.empty()) text.append(" ").append(label);
        break;
      }
      case DriveKind::Network: text += Word(kNetworkWord); break;
      case DriveKind::Optical: text += Word(kOpticalWord); break;
      case DriveKind::Memory: text += Word(kMemoryWord); break;
      case DriveKind::Removable:
      case DriveKind::Other: break;
    }
    byMountPoint[std::move(mountPoint)] = std::move(text);
  }
  std::vector<DriveItem> items;
  items.reserve(byMountPoint.size());
  // Copied out in the map's byte order of mount point.
  for (auto& [mountPoint, text] : byMountPoint) items.push_back({mountPoint, text});
  return items;
}

namespace {

namespace fs = std::filesystem;

// The by-label entries are links, and a mount source may be another name for the same device node,
// so both sides of the lookup are resolved first. On failure the name is used as given.
std::string CanonicalDevice(const std::string& device) {
  std::error_code error;
  const fs::path path = fs::canonical(device, error);
  return error ? device : path.string();
}

// /dev/disk/by-label writes unsafe bytes of a label as "\xHH".
std::string UnescapeLabel(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Example: "\x20" gives strtol("20", 16) = 32, a space. `stop` must land after both digits, so
    // "\xg1" is copied literally.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const std::string hex(name.substr(i + 2, 2));
      char* stop = nullptr;
      const long value = std::strtol(hex.c_str(), &stop, 16);
      if (stop == hex.c_str() + 2) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

std::string ReadFirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<DriveItem> SystemDrives() {
  std::map<std::string, std::string> labels;  // canonical device -> label
  std::error_code error;
  // The error_code form means a missing by-label folder yields no labels rather than an exception.
  for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end; it.increment(error)) {
    labels[CanonicalDevice(it->path().string())] = UnescapeLabel(it->path().filename().string());
  }

  DriveProbe probe;
  // Captures `labels` by reference, which holds because the probe is used only inside this call.
  probe.label = [&labels](const std::string& device) {
    const auto found = labels.find(CanonicalDevice(device));
    return found == labels.end() ? std::string() : found->second;
  };
  probe.removable = [](const std::string& device) {
    const std::string name = fs::path(CanonicalDevice(device)).filename().string();
    std::error_code ignored;
    // For a partition (one that has a "partition" entry), the parent folder is the whole disk,
    // which carries the "removable" flag. Any failure to resolve counts as not removable, so the
    // mount becomes a Disk.
    fs::path block = fs::canonical(fs::path("/sys/class/block") / name, ignored);
    if (ignored) return false;
    if (fs::exists(block / "partition", ignored)) block = block.parent_path();
    // USB disks often call themselves fixed; they still come and go.
    return ReadFirstLine(block / "removable") == "1" || block.string().find("/usb") != std::string::npos;
  };
  probe.isDirectory = [](const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };

  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<DriveItem> items = DriveItems(text.str(), probe);
  // An unreadable table gives empty text and no items, so "/" is listed rather than leaving the
  // box empty.
  if (items.empty()) items.push_back({"/", "/"});
  return items;
}

// Example: with items "/" and "/home", the path "/home/a" is held by both, and "/home" wins by
// length. "/homes" is held only by "/". The root is tested apart because IsBelow would require a
// slash after "/". Returns -1 for a relative path or an empty list.
int DriveOf(const std::vector<DriveItem>& items, std::string_view path) {
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& mountPoint = items[i].mountPoint;
    const bool holds = mountPoint == "/" ? path.starts_with("/") : IsBelow(path, mountPoint);
    if (holds && (best < 0 || mountPoint.size() > bestLength)) {
      best = static_cast<int>(i);
      bestLength = mountPoint.size();
    }
  }
  return best;
}

}  // namespace dirmon
