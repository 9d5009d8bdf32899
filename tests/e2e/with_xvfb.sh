#!/usr/bin/env bash
# with_xvfb.sh COMMAND [ARGS...]: runs COMMAND with DISPLAY set to a virtual
# X server of its own, and stops the server afterwards. The server picks a
# free display number itself (-displayfd), so any number of these can start
# side by side without racing for a number as `xvfb-run -a` does.
set -uo pipefail

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.err" &
server=$!
# Blocks until the server has written its display number, or has ended.
read -r number <"$fifo_dir/display"
if [ -z "${number:-}" ]; then
  echo "with_xvfb.sh: the X server did not start:" >&2
  cat "$fifo_dir/xvfb.err" >&2
  rm -rf "$fifo_dir"
  exit 1
fi
rm -rf "$fifo_dir"

DISPLAY=":$number" "$@"
rc=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $rc
