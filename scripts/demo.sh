#!/usr/bin/env bash
# Registers the freshly built driver and a data source in temporary ini
# files and runs a small client through the unixODBC Driver Manager.
set -euo pipefail
build=${1:-build/release}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/odbcinst.ini" <<INI
[Wendrel ASE]
Description = ODBC driver for Adaptive Server Enterprise
Driver = $build/libwdase.so
Setup = $build/libwdase.so
INI
cat > "$work/odbc.ini" <<INI
[demo]
Driver = Wendrel ASE
INI
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini
echo "Registered driver \"Wendrel ASE\" ($build/libwdase.so) and data source \"demo\" in $work"
if [ -x "$build/demo-client" ]; then
  "$build/demo-client" demo
else
  odbcinst -q -d
  echo "driver registered: $build/libwdase.so"
fi
