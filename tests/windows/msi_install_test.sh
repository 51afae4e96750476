#!/bin/bash
# The Windows Installer package under Wine, as an administrator deploys it: a silent install,
# the files, the Start-menu shortcut and the installed-programs entry, the installed program
# started (its window shown and closed), an upgrade by a newer package, and a silent uninstall
# that removes the program and the firewall rules it added for itself, and keeps the user's
# settings.
#
#   msi_install_test.sh PACKAGE.msi PACKAGE.zip PACKAGE.wxs ICON.ico WINDOW_PROBE.exe FAKE_NETSH.exe
# The zip, the WiX source and the icon make the newer package. The stand-in netsh.exe is put
# beside the installed program, which runs it as it would run Windows' own, and records every
# command it is given. Runs in the WINEPREFIX and DISPLAY of its caller.
set -uo pipefail
if [ $# -ne 6 ]; then
    echo "usage: msi_install_test.sh PACKAGE.msi PACKAGE.zip PACKAGE.wxs ICON.ico" \
        "WINDOW_PROBE.exe FAKE_NETSH.exe" >&2
    exit 2
fi
msi="$1"
zip="$2"
wxs="$3"
icon="$4"
probe="$5"
fake_netsh="$6"
: "${WINEPREFIX:?}" "${DISPLAY:?the installed program shows a window}"
wine=wine64
command -v "$wine" >/dev/null 2>&1 || wine=wine

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok   - $what"
    else
        echo "FAIL - $what"
        failures=$((failures + 1))
    fi
}
winpath() { echo "Z:${1//\//\\}"; }

program_files="$WINEPREFIX/drive_c/Program Files/Vennic"
user="$(id -un)"
settings="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Vennic.ini"
# Windows puts a per-machine package's shortcut into the common Start menu; Wine 8 resolves the
# Start-menu folder to the installing user's whatever the package says, so both count here, and
# the package itself is checked for ALLUSERS=1.
shortcuts=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vennic.lnk"
    "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vennic.lnk")
shortcut_present() { [ -f "${shortcuts[0]}" ] || [ -f "${shortcuts[1]}" ]; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The installed-programs entry of Vennic: "name|version|publisher" for each one found.
installed_entries() {
    "$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY_/ { if (name != "") print name "|" version "|" publisher; name = version = publisher = "" }
        $1 == "DisplayName" { $1 = $2 = ""; sub(/^ +/, ""); name = $0 }
        $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { $1 = $2 = ""; sub(/^ +/, ""); publisher = $0 }
        END { if (name != "") print name "|" version "|" publisher }' | grep '^Vennic|'
}

version="$(basename "$msi" | sed -E 's/^Vennic-(.*)-win64\.msi$/\1/')"
rm -f "$settings"
work="$(mktemp -d "${TMPDIR:-/tmp}/vennic-msi-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
netsh_log="$work/netsh.log"
export VENNIC_FAKE_NETSH_LOG="$(winpath "$netsh_log")"
# The commands the stand-in netsh was given, one a line, without their times; with a number,
# those after the first that many.
netsh_commands() { cut -f2- "$netsh_log" 2>/dev/null | tail -n "+$((${1:-0} + 1))"; }
netsh_count() { netsh_commands | wc -l; }
installed_exe='C:\Program Files\Vennic\Vennic.exe'

"$wine" msiexec /i "$(winepath "$msi")" /qn
check "silent install succeeds" test $? -eq 0
for file in Vennic.exe vennic-cli.exe README.txt LICENSE.txt; do
    check "installed $file" test -f "$program_files/$file"
done
# The licence texts: each one of the zip, installed as it is there.
unzip -q "$zip" -d "$work/zip"
zip_root="$(dirname "$(find "$work/zip" -name LICENSE.txt | head -n 1)")"
licence_texts=("$zip_root"/licenses/*.txt)
check "the zip carries licence texts" test -f "${licence_texts[0]}"
for text in "${licence_texts[@]}"; do
    check "installed licenses\\${text##*/} as the zip has it" \
        cmp -s "$text" "$program_files/licenses/${text##*/}"
done
check "the package installs per machine (ALLUSERS=1)" \
    grep -qx $'ALLUSERS\t1' <(msiinfo export "$msi" Property | tr -d '\r')
check "the shortcut goes to the Start menu's programs" \
    grep -q $'^VennicShortcut\tProgramMenuFolder\tVennic\t' <(msiinfo export "$msi" Shortcut)
check "Start-menu shortcut" shortcut_present
check "installed-programs entry with version and publisher" \
    test "$(installed_entries)" = "Vennic|$version|Halvorn"
cli_version="$("$wine" "$program_files/vennic-cli.exe" --version 2>/dev/null | tr -d '\r')"
check "installed vennic-cli --version names $version" grep -q "$version" <<<"$cli_version"
cp "$fake_netsh" "$program_files/netsh.exe"
"$wine" "$probe" 'C:\Program Files\Vennic\Vennic.exe'
check "the installed Vennic.exe shows its window and closes cleanly" test $? -eq 0
add_in="netsh advfirewall firewall add rule name=\"TFTP Client\" protocol=udp dir=in"
add_in+=" action=allow program=\"$installed_exe\" enable=yes"
check "its first start added its two firewall rules" \
    test "$(netsh_commands | grep -Fx -e "$add_in" -e "${add_in/dir=in/dir=out}" | wc -l)" -eq 2
check "the window's close left the user's Vennic.ini" test -f "$settings"

before_upgrade="$(netsh_count)"

# A newer package (the same files, the next build number, the same upgrade code) replaces it.
newer_dir="$work/newer"
mkdir "$newer_dir"
newer_version="${version%.*}.$((${version##*.} + 1))"
unzip -q "$zip" -d "$newer_dir/zip"
stage="$(dirname "$(find "$newer_dir/zip" -name Vennic.exe | head -n 1)")"
# A newer version is a new product (a new product code) of the same upgrade code.
sed -e "s/Version=\"$version\"/Version=\"$newer_version\"/" \
    -e 's/<Product Id="[^"]*"/<Product Id="*"/' "$wxs" >"$newer_dir/newer.wxs"
cp "$icon" "$newer_dir/vennic.ico"
# wixl takes source paths relative to where it runs.
(cd "$newer_dir" && wixl -a x64 -D StageDir="${stage#"$newer_dir"/}" -D IconFile=vennic.ico \
    -o newer.msi newer.wxs)
check "the newer package builds" test -f "$newer_dir/newer.msi"
"$wine" msiexec /i "$(winepath "$newer_dir/newer.msi")" /qn
check "silent upgrade succeeds" test $? -eq 0
check "one entry left, the newer version" \
    test "$(installed_entries)" = "Vennic|$newer_version|Halvorn"
check "the program is still installed" test -f "$program_files/Vennic.exe"
delete="netsh advfirewall firewall delete rule name=\"TFTP Client\" program=\"$installed_exe\""
# Windows tells the package that an upgrade removes (UPGRADINGPRODUCTCODE), which then keeps
# the rules for the new Vennic.exe in the same place; Wine's msiexec does not, so there the
# upgrade deletes them as an uninstall does and the new program's first start adds them again.
check "an upgrade keeps the firewall rules on Windows" \
    grep -qx $'RemoveFirewallRules\tREMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE\t[0-9]*' \
    <(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r')
upgrade_commands="$(netsh_commands "$before_upgrade")"
check "the upgrade gave netsh nothing but that deletion" \
    test -z "$upgrade_commands" -o "$upgrade_commands" = "$delete"
msi="$newer_dir/newer.msi"

before_uninstall="$(netsh_count)"
"$wine" msiexec /x "$(winepath "$msi")" /qn
check "silent uninstall succeeds" test $? -eq 0
check "the program files are gone" test ! -e "$program_files/Vennic.exe" -a ! -e "$program_files/vennic-cli.exe"
check "the licence texts are gone" test ! -e "$program_files/licenses"
check "the shortcut is gone" test ! -e "${shortcuts[0]}" -a ! -e "${shortcuts[1]}"
check "no installed-programs entry left" test -z "$(installed_entries)"
check "the user's Vennic.ini is kept" test -f "$settings"
check "the uninstall deleted the program's own firewall rules, and nothing else" \
    test "$(netsh_commands "$before_uninstall")" = "$delete"
rm -rf "$program_files"

if [ "$failures" -gt 0 ]; then
    echo "msi_install_test: $failures check(s) failed"
    exit 1
fi
echo "msi_install_test: all checks passed"
