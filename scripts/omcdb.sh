#!/usr/bin/env bash
# Private MariaDB server for the build, the tests and the demo.
#
#   scripts/omcdb.sh start|stop|status
#
# The server runs as the current user with its data under $OMC_DB_DIR
# (default: build/omcdb of this checkout), listens only on a Unix socket,
# and speaks latin1. Every start loads db/schema.sql and makes sure the
# database routines' account exists. It writes two option files:
#   $OMC_DB_DIR/omcdb.cnf  group [omcdb]: the routines' account (OMC_DB_CNF)
#   $OMC_DB_DIR/root.cnf   group [client]: the server's root, for tools
# both of mode 0600; the password is made once and never printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${OMC_DB_DIR:-$top/build/omcdb}

die() { echo "omcdb: $*" >&2; exit 1; }

# The server's socket lives in a folder of ours alone (mode 0700), so that
# no other local user reaches the server, whose root has no password.
private_dir() {
  mkdir -p -m 700 "$1"
  { [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ]; } || die "$1 is not a folder of our own"
  chmod 700 "$1"
}

private_dir "$dir"
dir=$(cd "$dir" && pwd)
data=$dir/data
pidfile=$dir/mariadbd.pid
errlog=$dir/mariadbd.err
cnf=$dir/omcdb.cnf
rootcnf=$dir/root.cnf
account=administrator

# A Unix socket path has room for 107 bytes; deep build trees fall back to
# a folder under /tmp named after the data directory.
sock=$dir/mariadbd.sock
if [ ${#sock} -gt 100 ]; then
  sockdir=/tmp/omcdb-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)
  private_dir "$sockdir"
  sock=$sockdir/mariadbd.sock
fi

server_pid() {
  [ -s "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

ping_server() {
  mariadb-admin --no-defaults --socket="$sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1
}

write_option_files() {
  umask 077
  cat >"$rootcnf" <<EOF
[client]
user=root
socket=$sock
default-character-set=latin1
EOF
  local password=""
  if [ -s "$cnf" ]; then
    password=$(sed -n 's/^password=//p' "$cnf" | head -n 1)
  fi
  if [ ${#password} -ne 15 ]; then
    password=$(openssl rand -base64 48 | tr -dc 'A-Za-z0-9')
    password=${password:0:15}
  fi
  cat >"$cnf" <<EOF
[omcdb]
user=$account
password=$password
socket=$sock
EOF
  chmod 600 "$cnf" "$rootcnf"
}

load_schema() {
  local password
  password=$(sed -n 's/^password=//p' "$cnf" | head -n 1)
  mariadb --defaults-file="$rootcnf" <"$top/db/schema.sql" || die "loading db/schema.sql failed"
  # The password goes in on standard input, never on a command line.
  mariadb --defaults-file="$rootcnf" <<EOF || die "creating the account failed"
CREATE USER IF NOT EXISTS '$account'@'localhost' IDENTIFIED BY '$password';
ALTER USER '$account'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$account'@'localhost';
FLUSH PRIVILEGES;
EOF
}

start() {
  command -v mariadbd >/dev/null || PATH=$PATH:/usr/sbin
  command -v mariadbd >/dev/null || die "mariadbd not found (run scripts/setup.sh)"
  write_option_files
  if server_pid >/dev/null && ping_server; then
    load_schema
    echo "omcdb: already running (socket $sock)"
    return 0
  fi
  local user
  user=$(id -un)
  if [ ! -d "$data/mysql" ]; then
    rm -rf "$data"
    mariadb-install-db --no-defaults --datadir="$data" --user="$user" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; die "mariadb-install-db failed"; }
  fi
  rm -f "$sock"
  # Detached from our standard streams so that a caller waiting on them
  # (ctest, a pipe) is not held by the server. The collector has the server
  # write its exports (SELECT ... INTO OUTFILE) into each source's folder,
  # and the tests load files back from theirs, so no build default may
  # confine file access to one folder. The binary log is on, as on a
  # production server, so that its limits on a transaction's size apply.
  setsid mariadbd --no-defaults --datadir="$data" --socket="$sock" --pid-file="$pidfile" \
    --skip-networking --user="$user" --character-set-server=latin1 --secure-file-priv= \
    --log-bin=mariadb-bin --log-error="$errlog" </dev/null >/dev/null 2>&1 &
  local i
  for i in $(seq 1 300); do
    ping_server && break
    sleep 0.1
  done
  ping_server || { tail -n 20 "$errlog" >&2 || true; die "the server did not start"; }
  load_schema
  echo "omcdb: started (socket $sock)"
}

stop() {
  local pid
  if ! pid=$(server_pid); then
    echo "omcdb: not running"
    return 0
  fi
  mariadb-admin --defaults-file="$rootcnf" shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
  local i
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && die "the server (pid $pid) did not stop"
  echo "omcdb: stopped"
}

status() {
  if server_pid >/dev/null && ping_server; then
    echo "omcdb: running (socket $sock)"
  else
    echo "omcdb: not running"
    return 1
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
