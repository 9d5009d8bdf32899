#!/usr/bin/env bash
# run_in_session.sh PROGRAM [ARGS...]: runs PROGRAM on a D-Bus session bus of
# its own (session.conf: nothing is started on demand), with HOME and the XDG
# folders in a fresh temporary folder that is removed afterwards. The bus
# ends with PROGRAM, and so does any keyring daemon that PROGRAM left on it.
set -euo pipefail

if [ -z "${ZOR_KEYRING_SESSION:-}" ]; then
  export ZOR_KEYRING_SESSION=1
  here=$(dirname "$(realpath "$0")")
  exec dbus-run-session --config-file="$here/session.conf" -- "$here/run_in_session.sh" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config \
       XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
"$@"
