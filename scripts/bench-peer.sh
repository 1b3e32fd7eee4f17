#!/usr/bin/env bash
# The benchmarks with a measured peer: PostgreSQL and its ODBC driver
# (installed when missing), started in a temporary folder on a loopback
# port, and bench_odbc run once over both, so that each case of the driver
# is printed with the same client program's figures against the peer.
#   scripts/bench-peer.sh [BUILD_DIR] [bench_odbc arguments...]
set -euo pipefail
build=${1:-build/bench}
shift || true
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=()
for p in postgresql odbc-postgresql; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "bench-peer: no PostgreSQL server found" >&2; exit 2; }

# The server refuses to run as root: it runs as the postgres user then.
run_pg=()
[ "$(id -u)" -eq 0 ] && run_pg=(runuser -u postgres --)
dir=$(mktemp -d /tmp/wdase-peer-XXXXXX)
chmod 755 "$dir"
[ "$(id -u)" -eq 0 ] && chown postgres "$dir"
pwd_file="$dir/pw"
password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
printf '%s\n' "$password" > "$pwd_file"
[ "$(id -u)" -eq 0 ] && chown postgres "$pwd_file"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
stop() {
  "${run_pg[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
"${run_pg[@]}" "$bin/initdb" -D "$dir/data" -U bench --pwfile="$pwd_file" -A scram-sha-256 >/dev/null
# The driver's plain login sends its password as it is: user bench logs in
# the same way (the server's "password" method), so that the connect ratio
# compares like with like; user bench_scram logs in by SCRAM, shown apart.
cat > "$dir/data/pg_hba.conf" <<HBA
local all all scram-sha-256
host all bench_scram 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 password
HBA
[ "$(id -u)" -eq 0 ] && chown postgres "$dir/data/pg_hba.conf"
"${run_pg[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off" start >/dev/null
PGPASSWORD=$password "$bin/createdb" -h 127.0.0.1 -p "$port" -U bench bench
PGPASSWORD=$password "$bin/psql" -q -h 127.0.0.1 -p "$port" -U bench -d bench \
  -c "create role bench_scram login password '$password'" >/dev/null
WDASE_BENCH_PEER_PWD=$password "$build/bench/bench_odbc" --peer "$port" "$@"
