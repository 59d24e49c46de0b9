#!/usr/bin/env bash
# Runs a command in a private network namespace where only loopback is up, so
# that nothing it starts can reach any address but 127.0.0.0/8, and port 502
# can be bound without privileges.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  flags=(--net)
else
  flags=(--user --map-root-user --net)
fi
exec unshare "${flags[@]}" bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
