#!/usr/bin/env bash
# Starts the TDS test server, registers the freshly built driver and a data
# source in temporary ini files, and runs a small client through the
# unixODBC Driver Manager: connect, ask the driver, run a query.
set -euo pipefail
build=${1:-build/release}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A password made for this run only; the client reads it from the environment.
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 16)
"$build/testserver/tds-test-server" --port 0 --db :memory: --user demo --password "$password" \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the test server did not start" >&2
  cat "$work/server.err" >&2
  exit 1
fi
echo "Test server listening on 127.0.0.1:$port"

cat > "$work/odbcinst.ini" <<INI
[Wendrel ASE]
Description = ODBC driver for Adaptive Server Enterprise
Driver = $build/libwdase.so
Setup = $build/libwdase.so
INI
cat > "$work/odbc.ini" <<INI
[demo]
Driver = Wendrel ASE
NetworkAddress = 127.0.0.1,$port
INI
export ODBCSYSINI=$work ODBCINSTINI=odbcinst.ini ODBCINI=$work/odbc.ini
echo "Registered driver \"Wendrel ASE\" ($build/libwdase.so) and data source \"demo\" in $work"
WDASE_DEMO_PWD=$password "$build/demo-client" demo demo
