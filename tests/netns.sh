#!/usr/bin/env bash
# Runs a command in a network namespace of its own, loopback only, with a
# portmapper (rpcbind) of its own, so that a test's VXI-11 registration and
# discovery broadcasts never leave it. A private /run keeps the system's
# rpcbind socket out of reach. Needs root (CI runs as root); otherwise the
# test is skipped (77).
#   netns.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${QT4410_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n -m --propagation private true 2>/dev/null; then
    echo "SKIP: a network namespace needs root"
    exit 77
  fi
  QT4410_IN_NETNS=1 exec unshare -n -m --propagation private "$0" "$@"
fi
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/rpcbind
chown _rpc /run/rpcbind 2>/dev/null || true
ip link set lo up
rpcbind -f &
rpcbind_pid=$!
export QT4410_RPCBIND_PID=$rpcbind_pid  # a test may end it to run without one
trap '{ kill "$rpcbind_pid"; wait "$rpcbind_pid"; } 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break
  sleep 0.1
done
"$@"
