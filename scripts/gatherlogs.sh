#!/bin/sh
# Gathers the logs of the agent and of the update manager into one archive,
# OSKEL_VANTIS_Logs_<timestamp>.tar.gz in this script's own folder (the same
# folder below $VANTIS_ROOT when that is set), and prints the archive's name.
#   gatherlogs.sh [--debuglogdir DIR] [-vantislogs]
# --debuglogdir DIR  the update manager's debug-log folder is packed too
# -vantislogs        the agent's own logs are packed too
# The fixed folders lie under $VANTIS_ROOT when it is set.
set -u
root=${VANTIS_ROOT:-}
debuglogdir=
vantislogs=
while [ $# -gt 0 ]; do
  case $1 in
  --debuglogdir)
    [ $# -ge 2 ] || { echo "gatherlogs.sh: --debuglogdir needs a folder" >&2; exit 2; }
    debuglogdir=$2
    shift 2
    ;;
  -vantislogs)
    vantislogs=1
    shift
    ;;
  *)
    echo "gatherlogs.sh: unknown argument: $1" >&2
    exit 2
    ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd) || exit 1
# Under a path root the archive goes to the same place below it, as all that
# the program writes beside itself does.
root=${root%/}
case $here in
"$root" | "$root"/*) out=$here ;;
*) out=$root$here ;;
esac
mkdir -p "$out" || exit 1
name=OSKEL_VANTIS_Logs_$(date +%Y%m%d%H%M%S)_$$.tar.gz
work=$(mktemp -d "${TMPDIR:-/tmp}/gatherlogs.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# What is packed, relative to the root; a folder that is not there is left out.
base=${root:-/}
cd "$base" || exit 1
set --
for folder in var/log/oskel var/qorva/log; do
  [ -d "$folder" ] && set -- "$@" "$folder"
done
if [ -n "$vantislogs" ]; then
  for file in var/tmp/vantis/*.log var/tmp/vantis/logs/*.txt; do
    [ -f "$file" ] && set -- "$@" "$file"
  done
fi
{
  echo "gathered: $(date)"
  echo "debuglogdir: ${debuglogdir:-none}"
  echo "agent logs: ${vantislogs:-no}"
} >"$work/gatherlogs.txt"

# The debug-log folder is packed under its own name beside the others.
debug_parent=
debug_name=
if [ -n "$debuglogdir" ] && [ -d "$debuglogdir" ]; then
  debug_parent=$(dirname "$debuglogdir")
  debug_name=$(basename "$debuglogdir")
fi

# A log written while it is read (tar's status 1) still gives a whole archive.
if [ -n "$debug_name" ]; then
  tar -czf "$out/$name" -C "$work" gatherlogs.txt -C "$base" "$@" -C "$debug_parent" "$debug_name"
else
  tar -czf "$out/$name" -C "$work" gatherlogs.txt -C "$base" "$@"
fi
status=$?
if [ "$status" -gt 1 ]; then
  rm -f "$out/$name"
  echo "gatherlogs.sh: packing the logs failed" >&2
  exit 1
fi
echo "$name"
