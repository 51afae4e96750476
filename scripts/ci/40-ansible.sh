#!/bin/bash
# The Ansible collection (contrib/ansible): linted, built, installed and run with the native
# build's vennic-cli against three sites on this machine, one of them reached over ssh through an
# sshd that the test starts on 127.0.0.1 (openssh-server). The role's install step is off there:
# the test uses the program the other tests ran on rather than installing the .deb.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Already built by the native stage; this makes the stage run on its own too.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENNIC_BUILD_GUI=ON -DVENNIC_BUILD_TESTS=ON >/dev/null
cmake --build build --target vennic-cli
tests/ansible/run.sh build/cli/vennic-cli
