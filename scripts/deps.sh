#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Runs non-interactively; a no-op on a machine that has them.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libicu-dev libssl-dev libkrb5-dev
      unixodbc unixodbc-dev odbcinst libsqlite3-dev libgtest-dev libgmock-dev
      libbenchmark-dev python3-pyodbc tshark krb5-kdc krb5-admin-server krb5-user
      libclang-rt-14-dev openssl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
echo 'wireshark-common wireshark-common/install-setuid boolean false' | $SUDO debconf-set-selections || true
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
