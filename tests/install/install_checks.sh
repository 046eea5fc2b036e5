# What an installation of dirmon holds and how to check it, for the install
# tests. Sourced; the caller sets ui (ON or OFF), id (the reverse-DNS id) and
# version (the project version).

failures=0
problem() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

icon_sizes=(16 24 32 48 64 128 256)

# Every file an installation holds, relative to its prefix, sorted.
expected_files() {
  {
    echo bin/dirmon-log
    echo share/bash-completion/completions/dirmon-log
    echo share/doc/dirmon/copyright
    echo share/man/man1/dirmon-log.1
    if [ "$ui" = ON ]; then
      echo bin/dirmon
      echo libexec/dirmon/dirmon-watch-helper
      echo "share/polkit-1/actions/$id.policy"
      echo "share/applications/$id.desktop"
      echo "share/metainfo/$id.metainfo.xml"
      echo share/man/man1/dirmon.1
      echo "share/icons/hicolor/scalable/apps/$id.svg"
      local size
      for size in "${icon_sizes[@]}"; do
        echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
      done
    fi
  } | LC_ALL=C sort
}

# The files $1 (one a line, relative to the prefix) are exactly the expected ones.
check_file_list() {
  local actual=$1
  if [ "$actual" != "$(expected_files)" ]; then
    problem "the installed files differ from the expected ones (< expected, > installed):"
    diff <(expected_files) <(echo "$actual") >&2 || true
  fi
}

# Checks the installation under prefix $1: each file of its kind, the
# validators clean, the manual pages rendering without a warning, and the
# programs answering --version and --help.
check_installation() {
  local prefix=$1 out

  out=$("$prefix/bin/dirmon-log" --version) || problem "dirmon-log --version failed"
  [ "$out" = "dirmon-log $version" ] || problem "dirmon-log --version printed '$out'"
  # Read whole before it is looked at: grep -q leaving at the first line
  # would end a longer help with SIGPIPE.
  out=$("$prefix/bin/dirmon-log" --help) || problem "dirmon-log --help failed"
  [[ "$out" == "Usage: dirmon-log"* ]] || problem "dirmon-log --help"
  check_manual_page "$prefix/share/man/man1/dirmon-log.1" "dirmon-log"

  if [ "$ui" = ON ]; then
    # Answered before any window or display is needed.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/bin/dirmon" --version) ||
      problem "dirmon --version failed"
    [ "$out" = "dirmon $version" ] || problem "dirmon --version printed '$out'"
    check_manual_page "$prefix/share/man/man1/dirmon.1" "dirmon"

    local desktop="$prefix/share/applications/$id.desktop"
    out=$(desktop-file-validate "$desktop" 2>&1) || problem "desktop-file-validate: $out"
    [ -z "$out" ] || problem "desktop-file-validate says: $out"
    grep -qx "Icon=$id" "$desktop" || problem "the desktop entry does not name the icon $id"
    grep -qx "Exec=dirmon" "$desktop" || problem "the desktop entry does not start dirmon"
    grep -qx "Name=目录监控" "$desktop" || problem "the desktop entry's name is not the window's title"

    local metainfo="$prefix/share/metainfo/$id.metainfo.xml"
    out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || problem "appstreamcli validate: $out"
    # Notes ("I:") are allowed: they ask for a capital first letter, which
    # Chinese has not.
    ! grep -qE '^[EW]:' <<<"$out" || problem "appstreamcli validate warns: $out"
    grep -q "<id>$id</id>" "$metainfo" || problem "the metadata's id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
      problem "the metadata does not launch $id.desktop"
    grep -qE '<image>https://[^<]*/docs/screenshot\.png</image>' "$metainfo" ||
      problem "the metadata names no screenshot"
    grep -q "<release version=\"$version\"" "$metainfo" || problem "the metadata names no release $version"

    check_helper "$prefix"

    local size file
    for size in "${icon_sizes[@]}"; do
      file="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
      file -b "$file" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
        problem "$file is not a $size x $size PNG with alpha: $(file -b "$file")"
    done
    file="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
    file -b "$file" | grep -q '^SVG Scalable Vector Graphics image' || problem "$file is not SVG"
    grep -q '<path' "$file" || problem "$file holds no drawing"
  fi
}

# The window's helper under prefix $1: the polkit action names it by its
# installed path, and it refuses to run without its one directory.
check_helper() {
  local policy="$1/share/polkit-1/actions/$id.policy" helper="$1/libexec/dirmon/dirmon-watch-helper"
  xmllint --noout "$policy" 2>/dev/null || problem "$policy is not well-formed XML"
  grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
    problem "the polkit action does not name $helper"
  grep -qE '<action id="[a-z0-9.-]+">' "$policy" || problem "the polkit action's id has characters polkit refuses"
  [ -x "$helper" ] || problem "$helper is not executable"
  local status=0
  "$helper" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" = 2 ] || problem "$helper without a directory ended with $status, not 2"
}

# The page renders without a warning from man or groff and names its program.
check_manual_page() {
  local page=$1 name=$2 text warnings
  warnings=$(mktemp)
  text=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$warnings") ||
    problem "man -l $page failed"
  [ -s "$warnings" ] && problem "man -l $page warns: $(cat "$warnings")"
  rm -f "$warnings"
  grep -q "^NAME" <<<"$text" || problem "$page has no NAME section"
  grep -q "^ *$name - " <<<"$text" || problem "$page does not name $name"
}
