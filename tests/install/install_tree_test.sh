#!/usr/bin/env bash
# cmake --install into a scratch prefix: every file an installation holds is
# there and nothing else, the desktop entry and the metadata pass their
# validators, the manual pages render, the icons are the sizes their folders
# say, and the bash completion offers dirmon-log's own options.
#   install_tree_test.sh BUILD_DIR UI ID VERSION
set -euo pipefail
build=$1 ui=$2 id=$3 version=$4
here=$(dirname "$0")
# shellcheck source=install_checks.sh
source "$here/install_checks.sh"

work=$(mktemp -d /tmp/dirmon-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null

check_file_list "$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)"
check_installation "$prefix"

# Every option in --help is in the manual page and in the completion.
completion=$prefix/share/bash-completion/completions/dirmon-log
complete_words() {  # the completions bash offers after "dirmon-log $1..."
  bash -c 'source "$1"; shift; COMP_WORDS=(dirmon-log "$@"); COMP_CWORD=$#; _dirmon_log
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
options=$("$prefix/bin/dirmon-log" --help | grep -oE '^ +--[a-z-]+' | tr -d ' ')
[ -n "$options" ] || problem "dirmon-log --help lists no options"
offered=$(complete_words --)
for option in $options; do
  grep -qxF -- "$option" <<<"$offered" || problem "the completion does not offer $option"
  grep -qF -- "${option//-/\\-}" "$prefix/share/man/man1/dirmon-log.1" ||
    problem "dirmon-log.1 does not describe $option"
done

# A directory is completed, files are not; after the directory, nothing.
mkdir -p "$work/cwd/watch me" "$work/cwd/other"
touch "$work/cwd/file.txt"
offered=$(cd "$work/cwd" && complete_words "" | LC_ALL=C sort)
[ "$offered" = "$(printf '%s\n' other 'watch me')" ] || problem "directories offered: $offered"
offered=$(cd "$work/cwd" && complete_words --flush "")
grep -qx 'watch me' <<<"$offered" || problem "no directory offered after --flush: $offered"
offered=$(cd "$work/cwd" && complete_words other "")
[ -z "$offered" ] || problem "offered a second directory: $offered"
offered=$(cd "$work/cwd" && complete_words --version "")
[ -z "$offered" ] || problem "offered something after --version: $offered"

[ "$failures" -eq 0 ] || exit 1
echo "install tree: all checks passed"
