#!/bin/bash
# The Ansible collection in contrib/ansible: its modules' and role's documentation, its option
# lists against vennic-cli's (option_lists_test.py) and ansible-lint on its sources, then
# sites_test.py, which builds and installs it and runs it against three sites on
# this machine, each with in.tftpd devices of its own on loopback (started and stopped by the
# test).
#   tests/ansible/run.sh [VENNIC_CLI]     default: build/cli/vennic-cli
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cli="$(realpath "${1:-$root/build/cli/vennic-cli}")"
if [ ! -x "$cli" ]; then
    echo "run.sh: $cli is not an executable vennic-cli; build it first" >&2
    exit 2
fi

work="$(mktemp -d /tmp/vennic-ansible-lint-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# ansible-lint resolves the collection's own modules from an installed copy.
(cd "$work" && ansible-galaxy collection build "$root/contrib/ansible" >/dev/null)
ANSIBLE_COLLECTIONS_PATH="$work/collections" ansible-galaxy collection install --offline \
    -p "$work/collections" "$work"/vennic-fleet-*.tar.gz >/dev/null
# Each module's documentation parses, with the fragment it shares.
for module in vennic_update win_vennic_update vennic_summary; do
    ANSIBLE_COLLECTIONS_PATH="$work/collections" ansible-doc "vennic.fleet.$module" >/dev/null
done
# The modules' options and the role's variables against vennic-cli's own table of options.
ANSIBLE_COLLECTIONS_PATH="$work/collections" python3 "$root/tests/ansible/option_lists_test.py" \
    --cli "$cli"
(cd "$root/contrib/ansible" &&
    ANSIBLE_COLLECTIONS_PATH="$work/collections:/usr/lib/python3/dist-packages" \
        ansible-lint --offline --nocolor)

python3 "$root/tests/ansible/sites_test.py" --cli "$cli"
