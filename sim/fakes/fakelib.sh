# Shared by the fake host tools in this folder (sourced, not run).
#
# Each fake answers from its fixture folder and appends every call to a
# record file there, so that tests can both steer the fake and check what it
# was asked:
#   fixture root   $VANTIS_FAKE_DIR, else $VANTIS_ROOT/fake
#   tool folder    <root>/<tool>/
#   record         <tool folder>/calls.log, one call a line, the arguments
#                  separated by tabs (a line feed inside one written as \n)
#   answers        <tool folder>/<key>.out (standard output), <key>.err
#                  (standard error) and <key>.rc (exit status, default 0),
#                  where <key> is the argument list joined with "_", leading
#                  dashes dropped and other unusual characters made "_"
#                  (for example "system stats uptime get" gives
#                  system_stats_uptime_get, "-t 1" gives t_1);
#                  <key>.<n>.out, .err and .rc answer only the n-th call
#                  of the key (counting from 1) and win over <key>.*, so
#                  that repeated calls can answer differently;
#                  <key>.delay (or <key>.<n>.delay) holds the seconds
#                  (a decimal number) to wait before answering, whether
#                  from a fixture or with the built-in answer
# The caller sets FAKE_TOOL before sourcing this file.

FAKE_ROOT=${VANTIS_FAKE_DIR:-${VANTIS_ROOT:+$VANTIS_ROOT/fake}}
FAKE_TOOL_DIR=${FAKE_ROOT:+$FAKE_ROOT/$FAKE_TOOL}

# Appends the argument list as one line of the record.
fake_record() {
  [ -n "$FAKE_TOOL_DIR" ] || return 0
  mkdir -p "$FAKE_TOOL_DIR" || return 0
  fake_line=
  fake_sep=
  for fake_arg in "$@"; do
    case $fake_arg in
    *'
'*)
      # The "x" keeps a final line feed from being cut by the substitution.
      fake_arg=$(printf '%sx' "$fake_arg" | awk 'BEGIN { ORS = "" } NR > 1 { print "\\n" } { print }')
      fake_arg=${fake_arg%x}
      ;;
    esac
    fake_line="$fake_line$fake_sep$fake_arg"
    fake_sep=$(printf '\t')
  done
  # One write, so that calls from parallel processes do not interleave.
  printf '%s\n' "$fake_line" >>"$FAKE_TOOL_DIR/calls.log"
}

# The fixture key of an argument list.
fake_key() {
  fake_k=
  for fake_arg in "$@"; do
    fake_arg=$(printf '%s' "$fake_arg" | sed -e 's/^-*//' -e 's/[^A-Za-z0-9.-]/_/g')
    fake_k="${fake_k:+${fake_k}_}$fake_arg"
  done
  printf '%s' "$fake_k"
}

# Answers from the fixture of the key and exits, when there is one;
# returns 1 otherwise so that the tool can give its built-in answer.
fake_answer() {
  [ -n "$FAKE_TOOL_DIR" ] && [ -n "$1" ] || return 1
  fake_base="$FAKE_TOOL_DIR/$1"
  fake_call=$(fake_count "$1")
  if [ -e "$fake_base.$fake_call.delay" ]; then
    fake_delay "$fake_base.$fake_call.delay"
  elif [ -e "$fake_base.delay" ]; then
    fake_delay "$fake_base.delay"
  fi
  if fake_has_answer "$fake_base.$fake_call"; then
    fake_base="$fake_base.$fake_call"
  fi
  fake_has_answer "$fake_base" || return 1
  [ -e "$fake_base.out" ] && cat "$fake_base.out"
  [ -e "$fake_base.err" ] && cat "$fake_base.err" >&2
  fake_rc=0
  [ -e "$fake_base.rc" ] && fake_rc=$(cat "$fake_base.rc")
  exit "$fake_rc"
}

# Waits the seconds the file holds; anything but a decimal number is ignored.
fake_delay() {
  fake_seconds=$(cat "$1" 2>/dev/null | tr -d ' \t\n')
  case $fake_seconds in
  '' | *[!0-9.]* | *.*.*) return 0 ;;
  esac
  sleep "$fake_seconds"
}

# Whether a fixture answer exists under this base name.
fake_has_answer() {
  [ -e "$1.out" ] || [ -e "$1.err" ] || [ -e "$1.rc" ]
}

# Counts one more call of the key (in <tool folder>/.count/<key>) and
# prints the number of this call. A key made of long paths (a deep root)
# passes the 255 bytes of a file name: its counter is named by its checksum
# (no fixture answer can carry such a name anyway).
fake_count() {
  fake_key=$1
  [ "${#fake_key}" -le 200 ] || fake_key="long-$(printf '%s' "$1" | cksum | cut -d ' ' -f 1)"
  fake_counter="$FAKE_TOOL_DIR/.count/$fake_key"
  mkdir -p "$FAKE_TOOL_DIR/.count" || { echo 0; return 0; }
  fake_n=0
  [ -e "$fake_counter" ] && fake_n=$(cat "$fake_counter")
  fake_n=$((fake_n + 1))
  printf '%s\n' "$fake_n" >"$fake_counter"
  echo "$fake_n"
}

# A fixture file of the tool, or nothing when there is none.
fake_file() {
  [ -n "$FAKE_TOOL_DIR" ] && [ -e "$FAKE_TOOL_DIR/$1" ] && printf '%s' "$FAKE_TOOL_DIR/$1"
}

# A failure set up for every call of the tool: <tool folder>/rc (and err).
fake_injected_failure() {
  fake_rcfile=$(fake_file rc) || return 0
  fake_errfile=$(fake_file err) && cat "$fake_errfile" >&2
  exit "$(cat "$fake_rcfile")"
}

# Runs the host's own tool of this name (the next one on PATH that is not
# the fake itself) with the arguments; 127 when there is none.
fake_exec_host() {
  fake_self=$(cd "$(dirname "$0")" && pwd -P)
  fake_ifs=$IFS
  IFS=:
  for fake_dir in $PATH; do
    IFS=$fake_ifs
    [ -n "$fake_dir" ] && [ -x "$fake_dir/$FAKE_TOOL" ] || continue
    [ "$(cd "$fake_dir" 2>/dev/null && pwd -P)" = "$fake_self" ] && continue
    exec "$fake_dir/$FAKE_TOOL" "$@"
  done
  IFS=$fake_ifs
  echo "$FAKE_TOOL: no host $FAKE_TOOL found on PATH" >&2
  exit 127
}
