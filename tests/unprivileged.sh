#!/bin/sh
# Runs a test program as a user without privileges: a privileged user reads every folder, so the
# system's refusals can only be seen this way. Exits 77 (skipped) where no such user can be had.
set -eu
prog=$1
shift
if [ "$(id -u)" != 0 ]; then exec "$prog" "$@"; fi
command -v setpriv >/dev/null 2>&1 || exit 77
# A copy in a folder anyone may enter: the build folder may lie in one that only its owner can.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp "$prog" "$dir/"
setpriv --reuid=65534 --regid=65534 --clear-groups "$dir/$(basename "$prog")" "$@"
