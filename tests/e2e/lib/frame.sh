# The frame of the end-to-end scenarios (POSIX sh, sourced, never run as a
# scenario of its own). A scenario sources it, calls e2e_setup and then
# uses the helpers below; whatever way the script ends (success, a failed
# assertion, an error, SIGINT, SIGTERM or SIGHUP), every process started
# through the frame is stopped and the temporary root is removed.
#
#   . "$VANTIS_SOURCE_DIR/tests/e2e/lib/frame.sh"
#   e2e_setup
#   e2e_start_sim
#   e2e_seed /redfish/v1/UpdateService/UpdateTaskQueue/1/ '{"State":"Pending"}'
#   e2e_run_vantis /status
#   e2e_assert_status 0
#   e2e_assert_output_has "Request Status"
#
# Environment: VANTIS_BINARY_DIR (the build folder, required),
# VANTIS_TIME_SCALE (kept when set, else 100), E2E_KEEP_ROOT=1 (keep the
# root for a look after a failure; its path is printed).
#
# Set by e2e_setup: VANTIS_ROOT (exported; holds /var/run and the fakes'
# fixture folder /fake), E2E_WORK (a scratch folder inside the root),
# E2E_SIM_BIN (bxo-sim, bxo-simctl and the fakes, first on PATH) and
# E2E_VANTIS (the program).

E2E_PIDS=
E2E_SIM_PID=
E2E_RUNS=0

e2e_log() {
  printf '%s\n' "e2e: $*" >&2
}

# Ends the scenario as failed; the frame cleans up.
e2e_fail() {
  e2e_log "FAILED: $*"
  exit 1
}

# Ends the scenario as skipped (CTest's SKIP_RETURN_CODE): what it needs
# cannot be had on this machine. Never a pass.
e2e_skip() {
  e2e_log "SKIPPED: $*"
  exit 77
}

e2e_setup() {
  [ -n "${VANTIS_BINARY_DIR:-}" ] || e2e_fail "VANTIS_BINARY_DIR is not set"
  E2E_SIM_BIN=$VANTIS_BINARY_DIR/sim/bin
  E2E_VANTIS=${E2E_VANTIS:-$VANTIS_BINARY_DIR/src/vantis}
  [ -x "$E2E_SIM_BIN/bxo-sim" ] || e2e_fail "no bxo-sim in $E2E_SIM_BIN (build first)"
  [ -x "$E2E_SIM_BIN/bxo-simctl" ] || e2e_fail "no bxo-simctl in $E2E_SIM_BIN (build first)"

  # The traps come before the root exists, so that no way out leaves it behind.
  trap e2e_cleanup EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # The simulator's sockets lie deep in the root and a socket path has 107
  # bytes at most: a longer TMPDIR is not used for the root.
  e2e_base=${TMPDIR:-/tmp}
  [ "${#e2e_base}" -le 32 ] || e2e_base=/tmp
  VANTIS_ROOT=$(mktemp -d "$e2e_base/vantis-e2e.XXXXXX") || e2e_fail "cannot make a temporary root"
  E2E_ROOT=$VANTIS_ROOT
  export VANTIS_ROOT
  mkdir -p "$VANTIS_ROOT/var/run" "$VANTIS_ROOT/fake" "$VANTIS_ROOT/e2e" || e2e_fail "cannot fill $VANTIS_ROOT"
  E2E_WORK=$VANTIS_ROOT/e2e
  VANTIS_TIME_SCALE=${VANTIS_TIME_SCALE:-100}
  export VANTIS_TIME_SCALE
  PATH=$E2E_SIM_BIN:$PATH
  export PATH
}

# Runs on every exit: stops what the frame started, unmounts what was
# mounted under the root and removes the root. The scenario's exit status
# is kept.
e2e_cleanup() {
  e2e_status=$?
  trap - EXIT HUP INT TERM
  for e2e_pid in $E2E_PIDS; do
    e2e_stop_process "$e2e_pid"
  done
  E2E_PIDS=
  [ -z "$E2E_SIM_PID" ] || e2e_stop_process "$E2E_SIM_PID"
  E2E_SIM_PID=
  if [ -n "${E2E_ROOT:-}" ] && [ -d "$E2E_ROOT" ]; then
    e2e_unmount_under "$E2E_ROOT"
    if [ "${E2E_KEEP_ROOT:-0}" = 1 ]; then
      e2e_log "root kept: $E2E_ROOT"
    else
      # rm does not follow symbolic links inside the tree.
      rm -rf -- "$E2E_ROOT"
    fi
  fi
  exit "$e2e_status"
}

# FUSE mounts (the fake mount's images) below the folder, deepest first.
e2e_unmount_under() {
  [ -r /proc/mounts ] || return 0
  awk -v root="$1/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r | while read -r e2e_mount; do
    fusermount -u -z "$e2e_mount" >/dev/null 2>&1 || umount -l "$e2e_mount" >/dev/null 2>&1 || true
  done
}

# Whether the process still runs: an ended child that the shell has not
# reaped yet (a zombie) still answers kill -0.
e2e_alive() {
  kill -0 "$1" 2>/dev/null || return 1
  e2e_state=$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)
  [ "$e2e_state" != Z ]
}

# Whether the process, or a member of the process group it leads, still
# runs (zombies aside).
e2e_running() {
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v p="$1" '{ pid = $1; sub(/.*\) /, ""); if ($1 != "Z" && (pid == p || $3 == p)) found = 1 }
      END { exit !found }'
}

# Whether the pid, and the group it leads, is the scenario's: a child of
# this shell (until it is waited for, its pid cannot be taken again), a
# group whose leader has ended (a pid is not given out while a group of
# that number lives), or a program told of by a pid file that runs under
# this root. A pid that another program took over is left alone.
e2e_ours() {
  e2e_parent=$(sed 's/.*) [^ ]* \([0-9]*\) .*/\1/' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -n "$e2e_parent" ] || return 0
  [ "$e2e_parent" = "$$" ] || e2e_under_root "$1"
}

e2e_signal() {
  kill -"$1" "-$2" 2>/dev/null
  kill -"$1" "$2" 2>/dev/null
  return 0
}

# Stops the process and its process group (the frame starts each program as
# the leader of a session of its own, so the group holds what it started):
# SIGTERM, up to 10 s (real time) for the end, then SIGKILL; reaped.
e2e_stop_process() {
  if e2e_ours "$1"; then
    e2e_signal TERM "$1"
    e2e_tries=0
    while e2e_running "$1" && [ "$e2e_tries" -lt 200 ]; do
      sleep 0.05
      e2e_tries=$((e2e_tries + 1))
    done
    ! e2e_running "$1" || e2e_signal KILL "$1"
  fi
  wait "$1" 2>/dev/null
  return 0
}

e2e_under_root() {
  tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -q -x -F "VANTIS_ROOT=$VANTIS_ROOT"
}

# Whether an entry of the program's on-demand logs matches the pattern
# (grep's). The log wraps its entries at 100 columns and trims the pieces,
# so a path as long as TMPDIR makes it may part a phrase: each entry (its
# lines up to the blank one) is joined and its spaces dropped, and so are
# the pattern's.
e2e_log_holds() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log 2>/dev/null |
    awk 'BEGIN { RS = "" } { gsub(/[ \n]/, ""); print }' |
    grep -q -- "$(printf '%s' "$1" | tr -d ' ')"
}

# Starts a program in the background, as the leader of a session and
# process group of its own, and stops it with its group at clean-up; its
# pid is in E2E_LAST_PID. Output goes to the file given first.
e2e_background() {
  e2e_bg_log=$1
  shift
  setsid "$@" >"$e2e_bg_log" 2>&1 </dev/null &
  E2E_LAST_PID=$!
  E2E_PIDS="$E2E_PIDS $E2E_LAST_PID"
}

# Waits (real time, up to the seconds given) until the command succeeds.
e2e_wait_for() {
  e2e_limit=$(($1 * 20))
  shift
  e2e_tries=0
  until "$@"; do
    [ "$e2e_tries" -lt "$e2e_limit" ] || return 1
    sleep 0.05
    e2e_tries=$((e2e_tries + 1))
  done
  return 0
}

e2e_sim_ready() {
  [ "$(cat "$VANTIS_ROOT/bxo-sim/ready" 2>/dev/null)" = "$E2E_SIM_PID" ]
}

# Starts bxo-sim on the root (its options as arguments) and waits until
# its device nodes listen.
e2e_start_sim() {
  [ -z "$E2E_SIM_PID" ] || e2e_fail "bxo-sim already runs"
  setsid "$E2E_SIM_BIN/bxo-sim" --root "$VANTIS_ROOT" "$@" >"$E2E_WORK/bxo-sim.log" 2>&1 </dev/null &
  E2E_SIM_PID=$!
  e2e_wait_for 60 e2e_sim_ready || {
    cat "$E2E_WORK/bxo-sim.log" >&2
    e2e_fail "bxo-sim did not get ready"
  }
}

e2e_stop_sim() {
  [ -z "$E2E_SIM_PID" ] || e2e_stop_process "$E2E_SIM_PID"
  E2E_SIM_PID=
}

# One control request; the reply on stdout, status 1 on an "error" reply.
e2e_simctl() {
  "$E2E_SIM_BIN/bxo-simctl" --root "$VANTIS_ROOT" "$@"
}

# The simulator's packet journal, one line a packet: the text before the
# unused zeros at the end of the file of a running or killed simulator.
e2e_journal() {
  head -z -n 1 "$VANTIS_ROOT/bxo-sim/journal.jsonl" 2>/dev/null | tr -d '\0'
}

# Stores a JSON document (text) at a REST path of the simulator.
e2e_seed() {
  e2e_seed_file=$E2E_WORK/seed.json
  printf '%s' "$2" >"$e2e_seed_file"
  e2e_simctl rest-put "$1" "@$e2e_seed_file" >/dev/null || e2e_fail "cannot seed $1"
}

# The document stored at a REST path, on stdout; status 1 when there is none.
e2e_rest_get() {
  e2e_get_file=$E2E_WORK/get.json
  rm -f "$e2e_get_file"
  e2e_simctl --out "$e2e_get_file" rest-get "$1" >/dev/null || return 1
  cat "$e2e_get_file"
}

# The first scalar value (a number, true, false or null; a text with its
# quotes) of a member of that name in the JSON document on standard input.
e2e_json_value() {
  grep -o -E "\"$1\":(\"[^\"]*\"|[^],}]*)" | head -n 1 | sed "s/^\"$1\"://"
}

# What the fake tool was called with, one call a line.
e2e_fake_calls() {
  cat "$VANTIS_ROOT/fake/$1/calls.log" 2>/dev/null
}

# Runs the program with the arguments; its standard input is the text of
# E2E_INPUT when set, else empty. Sets E2E_STATUS and E2E_OUTPUT (the file
# holding standard output and standard error). Ends after 300 s at most.
e2e_run_vantis() {
  E2E_RUNS=$((E2E_RUNS + 1))
  E2E_OUTPUT=$E2E_WORK/run-$E2E_RUNS.out
  if [ -n "${E2E_INPUT+set}" ]; then
    printf '%s\n' "$E2E_INPUT" | timeout -k 5 300 "$E2E_VANTIS" "$@" >"$E2E_OUTPUT" 2>&1
  else
    timeout -k 5 300 "$E2E_VANTIS" "$@" >"$E2E_OUTPUT" 2>&1 </dev/null
  fi
  E2E_STATUS=$?
  return 0
}

e2e_show_output() {
  e2e_log "output of run $E2E_RUNS:"
  cat "$E2E_OUTPUT" >&2
}

e2e_assert_status() {
  [ "$E2E_STATUS" = "$1" ] || {
    e2e_show_output
    e2e_fail "exit status $E2E_STATUS, expected $1"
  }
}

e2e_assert_output_has() {
  grep -F -q -- "$1" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "the output lacks: $1"
  }
}

e2e_assert_output_lacks() {
  ! grep -F -q -- "$1" "$E2E_OUTPUT" || {
    e2e_show_output
    e2e_fail "the output holds: $1"
  }
}

# The whole output equals the text (a final line feed aside).
e2e_assert_output_is() {
  [ "$(cat "$E2E_OUTPUT")" = "$1" ] || {
    e2e_show_output
    e2e_fail "the output is not: $1"
  }
}

e2e_assert_eq() {
  [ "$1" = "$2" ] || e2e_fail "${3:-value}: got '$1', expected '$2'"
}
