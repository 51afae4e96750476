#!/bin/bash
# Installs the Debian package as a user does (apt-get install ./file.deb, so that its dependencies
# resolve), runs the installed vennic-cli and the installed window, then removes the package and
# checks that every file it brought is gone. Whatever fails on the way, the package does not stay
# installed. Needs root and an X display (run it under xvfb-run); without root it is skipped.
#   tests/linux/deb_install_test.sh DEB
set -euo pipefail
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: deb_install_test.sh PACKAGE.deb" >&2
    exit 2
fi
deb="$(realpath "$1")"
title="Halvorn Firmware Updater"
bound=60  # seconds for the window to show and to go; far more than it takes on a loaded machine

fail() {
    echo "deb_install_test: $*" >&2
    exit 1
}
if [ "$(id -u)" != 0 ]; then
    echo "deb_install_test: skipped, installing a package needs root"
    exit 0
fi
package="$(dpkg-deb -f "$deb" Package)"
version="$(dpkg-deb -f "$deb" Version)"
installed() {
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"
}
# An installation that is not this test's own stays as it is: the test would remove it.
if installed; then
    fail "$package is already installed on this machine; remove it first (apt-get remove $package)"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vennic-deb.XXXXXX")"
window_pid=""
installing=0
cleanup() {
    if [ -n "$window_pid" ] && kill -0 "$window_pid" 2>/dev/null; then
        kill -KILL "$window_pid" 2>/dev/null || true
    fi
    # Also a half-done installation is undone.
    if [ "$installing" = 1 ]; then
        dpkg --purge "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Another apt-get on the machine holds the lock for a while; wait for it rather than fail.
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"
}

installing=1
apt_get install "$deb"
installed || fail "$package is not installed after apt-get install"

# What the package brought: its files, not the folders it shares with other packages.
owned=()
while IFS= read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then
        owned+=("$path")
    fi
done < <(dpkg -L "$package")
# Machines that leave manual pages out of every package (dpkg path-exclude, as slim container
# images do) leave out ours too; there the pages are not looked for.
pages=(/usr/share/man/man1/Vennic.1.gz /usr/share/man/man1/vennic-cli.1.gz)
if grep -hs '^path-exclude' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/* | grep -q '/usr/share/man'; then
    echo "deb_install_test: this machine's dpkg leaves manual pages out; they are not checked"
    pages=()
fi
for expected in /usr/bin/Vennic /usr/bin/vennic-cli /usr/share/applications/vennic.desktop \
    /usr/share/icons/hicolor/48x48/apps/vennic.png /usr/share/doc/vennic/copyright \
    /usr/share/doc/vennic/changelog.Debian.gz /usr/share/bash-completion/completions/vennic-cli \
    "${pages[@]}"; do
    [ -f "$expected" ] || fail "$expected is not installed"
done

# Each page renders without a warning (what lintian runs too), and man finds it by name.
for page in "${pages[@]}"; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
    name="$(basename "$page" .1.gz)"
    [ "$(man -w "$name")" = "$page" ] || fail "man $name does not find $page"
done
[ ${#pages[@]} -eq 0 ] || echo "deb_install_test: man Vennic and man vennic-cli render without a warning"

# The completion as bash-completion loads it, by the command's name, from the installed
# program: "vennic-cli up" and Tab gives "update".
if [ -f /usr/share/bash-completion/bash_completion ]; then
    completed="$(bash -c 'source /usr/share/bash-completion/bash_completion
        __load_completion vennic-cli || exit 1
        COMP_WORDS=(vennic-cli up); COMP_CWORD=1; COMP_LINE="vennic-cli up"; COMP_POINT=13
        _vennic_cli; echo "${COMPREPLY[*]}"')" || fail "bash-completion does not load vennic-cli's completion"
    [ "$completed" = update ] || fail "the installed completion of \"vennic-cli up\" offers \"$completed\""
    echo "deb_install_test: the installed bash completion completes \"vennic-cli up\" to \"update\""
fi

said="$(/usr/bin/vennic-cli --version)"
[ "$said" = "vennic-cli ${version%-*}" ] ||
    fail "/usr/bin/vennic-cli --version says \"$said\", the package is $version"
echo "deb_install_test: $said"

# The window, with a home of its own so that no settings file of the machine's user is read or
# written. It is found by its title, as a user would; then it is ended.
mkdir "$work/home"
HOME="$work/home" /usr/bin/Vennic >"$work/window.log" 2>&1 &
window_pid=$!
if ! window="$(timeout "$bound" xdotool search --sync --all --limit 1 --pid "$window_pid" \
    --name "^$title\$")" || [ -z "$window" ]; then
    cat "$work/window.log" >&2
    fail "the installed Vennic showed no window \"$title\" within $bound s"
fi
echo "deb_install_test: the installed Vennic shows its window ($(xwininfo -id "$window" |
    sed -n 's/^ *Width: //p')x$(xwininfo -id "$window" | sed -n 's/^ *Height: //p'))"
kill -TERM "$window_pid"
status=0
timeout "$bound" tail --pid="$window_pid" -f /dev/null || fail "Vennic did not end on SIGTERM"
wait "$window_pid" || status=$?
window_pid=""
# 143: ended by the SIGTERM it was sent; anything else (a crash) is a failure.
[ "$status" = 0 ] || [ "$status" = 143 ] || fail "Vennic ended with status $status"

apt_get remove "$package"
installing=0
! installed || fail "$package is still installed after apt-get remove"
for path in "${owned[@]}"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removing $package"
done
echo "deb_install_test: installed, ran and removed $package $version (${#owned[@]} files)"
