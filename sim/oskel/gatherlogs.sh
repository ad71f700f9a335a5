#!/bin/sh
# Stand-in for the update manager's log-gathering script. Arguments:
# [--debuglogdir DIR] [-vantislogs]. Packs a small archive
# OSKEL_VANTIS_Logs_<time>.tar.gz into its own folder and prints its name.
# Fixtures in <fake root>/oskel/: gatherlogs.out (printed instead, nothing
# packed) and gatherlogs.rc (the exit status); calls are added to calls.log.
# Like the update manager it refuses to run without VANTIS_ROOT (255).
[ -n "${VANTIS_ROOT:-}" ] && [ -d "$VANTIS_ROOT" ] || { echo "VANTIS_ROOT is not set" >&2; exit 255; }
fixtures=${VANTIS_FAKE_DIR:-$VANTIS_ROOT/fake}/oskel
mkdir -p "$fixtures" || exit 255
line=gatherlogs.sh
for arg in "$@"; do line="$line$(printf '\t')$arg"; done
printf '%s\n' "$line" >>"$fixtures/calls.log"

debuglogdir=
vantislogs=
while [ $# -gt 0 ]; do
  case $1 in
  --debuglogdir)
    [ $# -ge 2 ] && [ -z "$debuglogdir" ] || { echo "BadParameter: --debuglogdir needs one folder" >&2; exit 254; }
    debuglogdir=$2
    shift 2
    ;;
  -vantislogs)
    [ -z "$vantislogs" ] || { echo "BadParameter: -vantislogs given twice" >&2; exit 254; }
    vantislogs=1
    shift
    ;;
  *)
    echo "BadParameter: $1" >&2
    exit 254
    ;;
  esac
done

rc=0
[ -f "$fixtures/gatherlogs.rc" ] && rc=$(cat "$fixtures/gatherlogs.rc")
if [ -f "$fixtures/gatherlogs.out" ]; then
  cat "$fixtures/gatherlogs.out"
  exit "$rc"
fi

here=$(cd "$(dirname "$0")" && pwd) || exit 255
name=OSKEL_VANTIS_Logs_$(date +%Y%m%d%H%M%S)_$$.tar.gz
mkdir -p "$VANTIS_ROOT/tmp" && work=$(mktemp -d "$VANTIS_ROOT/tmp/gatherlogs.XXXXXX") || exit 255
{
  echo "gathered by the stand-in update manager"
  echo "debuglogdir=${debuglogdir:-none}"
  echo "vantislogs=${vantislogs:-no}"
} >"$work/gatherlogs.txt"
tar -czf "$here/$name" -C "$work" gatherlogs.txt || { rm -rf "$work"; exit 255; }
rm -rf "$work"
echo "$name"
exit "$rc"
