#!/bin/sh
# A throw-away PostgreSQL cluster shared by the server suites of one test run.
#   postgres-cluster.sh start DIR      create and start it (pg_virtualenv), write its PG* settings to DIR/env
#   postgres-cluster.sh run DIR CMD…   run CMD against it (VELMORA_TEST_POSTGRES set)
#   postgres-cluster.sh stop DIR       stop and remove it
# The cluster ends by itself after an hour, should a run be cut short before "stop".
set -eu
cmd=$1
dir=$2
shift 2
case "$cmd" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  # fsync off: the tests kill servers, never the database, and a throw-away cluster needs no durability.
  setsid pg_virtualenv -o fsync=off -o max_connections=200 sh -c '
      env | grep "^PG" > "$1/env.tmp" && mv "$1/env.tmp" "$1/env"
      n=0
      while [ ! -e "$1/stop" ] && [ $n -lt 18000 ]; do sleep 0.2; n=$((n + 1)); done' sh "$dir" \
      >"$dir/log" 2>&1 &
  echo $! >"$dir/pid"
  n=0
  while [ ! -e "$dir/env" ]; do
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null || [ $n -ge 600 ]; then
      cat "$dir/log" >&2
      echo "postgres-cluster: the cluster did not start" >&2
      exit 1
    fi
    sleep 0.1
    n=$((n + 1))
  done
  ;;
run)
  set -a
  . "$dir/env"
  set +a
  VELMORA_TEST_POSTGRES=1
  export VELMORA_TEST_POSTGRES
  exec "$@"
  ;;
stop)
  [ -e "$dir/pid" ] || exit 0
  touch "$dir/stop"
  pid=$(cat "$dir/pid")
  n=0
  while kill -0 "$pid" 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
  rm -rf "$dir"
  ;;
*)
  echo "usage: postgres-cluster.sh start|run|stop DIR [CMD…]" >&2
  exit 2
  ;;
esac
