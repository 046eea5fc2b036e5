#!/usr/bin/env bash
# The Debian package, as a user gets it: made by CPack from this build (the
# same configuration scripts/package uses), installed with dpkg -i, checked
# from /usr, and removed again. Runs as root, on a machine where no dirmon
# package is installed already (one that is would be left alone).
#   package_test.sh BUILD_DIR UI ID VERSION
set -euo pipefail
build=$1 ui=$2 id=$3 version=$4
here=$(dirname "$0")
# shellcheck source=install_checks.sh
source "$here/install_checks.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root to install a package; skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' dirmon 2>/dev/null | grep -q 'installed'; then
  echo "a dirmon package is installed on this machine already; skipped"
  exit 77
fi

work=$(mktemp -d /tmp/dirmon-package-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge dirmon >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"${CPACK:-cpack}" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb=$(find "$work" -maxdepth 1 -name "dirmon_${version}_*.deb")
[ -f "$deb" ] || { echo "FAIL: no dirmon_${version}_*.deb made" >&2; exit 1; }

# dpkg-shlibdeps found the libraries the programs use.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libicu; do
  grep -q "$library" <<<"$depends" || problem "Depends names no $library: $depends"
done
if [ "$ui" = ON ]; then
  grep -q libqt6widgets6 <<<"$depends" || problem "Depends names no libqt6widgets6: $depends"
fi
# What the window needs beyond its libraries: pkexec for its helper, Qt's
# own Chinese texts for standard buttons and file dialogs.
recommends=$(dpkg-deb -f "$deb" Recommends)
expected_recommends="hicolor-icon-theme, pkexec"
if [ "$ui" = ON ]; then expected_recommends+=", qt6-translations-l10n"; fi
[ "$recommends" = "$expected_recommends" ] || problem "Recommends is '$recommends', not '$expected_recommends'"
[ "$(dpkg-deb -f "$deb" Package)" = dirmon ] || problem "the package is not called dirmon"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || problem "the package's version is not $version"
# A maintainer as Debian's tools expect one: a name and a mail address.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\ \>]+@[^@\ \>]+\>$ ]] || problem "Maintainer is not a name and a mail address: $maintainer"

installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }

# The programs on the PATH, the files the desktop and man look for.
PATH=/usr/bin:$PATH
[ "$(command -v dirmon-log)" = /usr/bin/dirmon-log ] || problem "dirmon-log is not /usr/bin/dirmon-log"
# The help is read whole: grep -q leaving at the first line would end a
# longer help with SIGPIPE.
out=$(dirmon-log --help) || problem "/usr/bin/dirmon-log --help failed"
[[ "$out" == "Usage: dirmon-log"* ]] || problem "/usr/bin/dirmon-log --help"
if [ "$ui" = ON ]; then
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/dirmon --version) || problem "/usr/bin/dirmon --version failed"
  [ "$out" = "dirmon $version" ] || problem "/usr/bin/dirmon --version printed '$out'"
  [ "$(man -w dirmon)" = /usr/share/man/man1/dirmon.1 ] || problem "man does not find dirmon(1)"
fi
[ "$(man -w dirmon-log)" = /usr/share/man/man1/dirmon-log.1 ] || problem "man does not find dirmon-log(1)"

# Exactly the files of an installation, under /usr.
listed=$(dpkg-query -L dirmon | while read -r path; do [ -f "$path" ] && echo "${path#/usr/}"; done |
  LC_ALL=C sort)
check_file_list "$listed"
check_installation /usr

dpkg --purge dirmon >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; problem "dpkg --purge failed"; }
installed=0
for path in /usr/bin/dirmon-log /usr/bin/dirmon /usr/share/man/man1/dirmon-log.1 "/usr/share/applications/$id.desktop"; do
  [ ! -e "$path" ] || problem "$path is still there after the package was removed"
done

[ "$failures" -eq 0 ] || exit 1
echo "package: all checks passed"
