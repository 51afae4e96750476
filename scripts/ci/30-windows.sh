#!/bin/bash
# The Windows build: cross-compiled with mingw-w64 against wxMSW (built from Debian's sources
# into a cache on first use), a release build whose tests run under Wine on loopback, the
# window's in a virtual display; then the zip and the MSI made from that very build, signed with
# a certificate made for this run and the signatures verified, and the MSI installed, started
# and removed under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

# A prefix of this run's own, removed at the end. Creating it takes about ten seconds, once.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vennic-wine.XXXXXX")"
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko: Wine would offer to install them in a dialog box that nobody answers.
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=""
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX" "$WINEPREFIX.lock" "${display_file:-}"
}
trap cleanup EXIT

# A virtual display of the stage's own for Wine's windows; it ends with the stage.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.05
done
export DISPLAY=":$(cat "$display_file")"

# The prefix's server outlives every test: started here in a session of its own, it is no test's
# child, so a test that kills a process group (the interruption tests do, under Wine) cannot end
# it, and with it every Windows program of the run and the one-window lock they hold.
setsid wineserver -p </dev/null >/dev/null 2>&1 &

wxmsw="$(scripts/build-wxmsw)"
# The build that is tested is the one that ships: a release build, its times from the commit.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVENNIC_BUILD_GUI=ON -DVENNIC_WXMSW_DIR="$wxmsw"
cmake --build build-win -j2

# The build's test listings ran Wine programs of their own, and the prefix's own processes
# (services, the desktop) started with one of them. The tests start from a prefix whose own
# processes belong to no test: started here again, in a session of their own.
wineserver -k 2>/dev/null || true
setsid wineserver -p </dev/null >/dev/null 2>&1 &
setsid cmake/wine-run wineboot </dev/null >/dev/null 2>&1 || true

# Left to the native stage:
# - the block-number roll-over tests, windowed or not, and the downloads across it that cannot be
#   trusted: more than 65535 blocks each, every socket
#   call a trip through wineserver, minutes under Wine for logic that is the same on every
#   platform;
# - the bound on blocks sent again for duplicated blocks, which holds only while the scripted
#   server answers within the upload's millisecond: under Wine each socket call is a trip through
#   wineserver, and on a busy machine the server falls behind (as it does under the address
#   sanitizer); the same session logic is bounded natively.
# The tests of a stray peer on 127.0.0.2 skip themselves: Wine sends every loopback datagram
# from 127.0.0.1, so the stray cannot be told from the server there.
ctest --test-dir build-win --output-on-failure -j2 \
    -E 'BlockNumbersRollOver|RollOverInsideAWindow|LikelyRolloverMismatch|CannotBeTrusted|DuplicatedBlocksCostAtMostOneRepairEach'

# What a Windows user downloads, from the build that was tested. Without a certificate the
# packages are unsigned.
mapfile -t packages < <(scripts/package-windows build-win)
[ "${#packages[@]}" -eq 2 ] || { echo "30-windows: packaging failed" >&2; exit 1; }
for package in "${packages[@]}"; do
    if osslsigncode verify -in "$package" >/dev/null 2>&1; then
        echo "30-windows: $package is signed, although no certificate was given" >&2
        exit 1
    fi
done
# The zip as shipped carries the licence text of each other project that the programs contain.
python3 tests/windows/bundled_licences_test.py build-win "${packages[0]}" \
    build-win/app/Vennic.exe.map build-win/cli/vennic-cli.exe.map

# Signed with a certificate of this run's own, which only this run trusts: the maker's
# certificate is one setting away (README).
signing="$(mktemp -d "${TMPDIR:-/tmp}/vennic-signing.XXXXXX")"
trap 'cleanup; rm -rf "$signing"' EXIT
openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -nodes -subj "/CN=Vennic CI throw-away" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" \
    2>/dev/null
openssl rand -base64 24 >"$signing/password"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" \
    -passout "file:$signing/password" -out "$signing/signing.p12"
export VENNIC_SIGN_PKCS12="$signing/signing.p12" VENNIC_SIGN_PASSWORD_FILE="$signing/password"
mapfile -t packages < <(scripts/package-windows build-win)
[ "${#packages[@]}" -eq 2 ] || { echo "30-windows: signed packaging failed" >&2; exit 1; }
zip="${packages[0]}"
msi="${packages[1]}"
unzip -q -o "$zip" -d "$signing/zip"
for signed in "$signing"/zip/*/Vennic.exe "$signing"/zip/*/vennic-cli.exe "$msi"; do
    osslsigncode verify -CAfile "$signing/cert.pem" -in "$signed" >"$signing/verify.log" 2>&1 ||
        { cat "$signing/verify.log" >&2; echo "30-windows: no valid signature on $signed" >&2; exit 1; }
    echo "30-windows: signature verified: ${signed#"$signing"/zip/}"
done

# The installer as an administrator runs it, signed.
tests/windows/msi_install_test.sh "$msi" "$zip" build-win/packaging/windows/vennic.wxs \
    res/vennic.ico build-win/tests/windows/window_probe.exe build-win/tests/windows/fake_netsh.exe
