# A command cut short for the end-to-end scenarios (POSIX sh, sourced after
# frame.sh, e2e_setup, queue.sh and update.sh): the program started in the
# background, killed with SIGKILL at an event of its run (a line of its log,
# a call of the stand-in update manager), and what it leaves behind checked.
#
#   e2e_kill_at log "State successfully set to Staging" /stage
#   e2e_kill_assert_released
#   e2e_run_vantis /stage

# How often the text stands in the program's on-demand logs.
e2e_kill_log_count() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log 2>/dev/null | grep -c -F -- "$1"
}

# How often the stand-in update manager was called with the text among its
# arguments.
e2e_kill_oskel_count() {
  e2e_fake_calls oskel | grep -c -F -- "$1"
}

# Whether the event's count has grown past the count before the run.
e2e_kill_event_seen() {
  [ "$("e2e_kill_${E2E_KILL_SOURCE}_count" "$E2E_KILL_TEXT")" -gt "$E2E_KILL_BEFORE" ]
}

e2e_kill_ended_or_seen() {
  e2e_kill_event_seen || ! e2e_alive "$E2E_KILL_PID"
}

# Runs the program with the arguments in the background and kills it with
# SIGKILL (or the signal named in E2E_KILL_SIGNAL) once the event has
# happened in this run: SOURCE "log" (a line of its log holding TEXT) or
# "oskel" (a call of the update manager with TEXT among its arguments).
# What it started in process groups of their own (its session) goes with
# it. The scenario fails when the run ends before the event.
e2e_kill_at() {
  E2E_KILL_SOURCE=$1
  E2E_KILL_TEXT=$2
  shift 2
  E2E_KILL_BEFORE=$("e2e_kill_${E2E_KILL_SOURCE}_count" "$E2E_KILL_TEXT")
  E2E_KILL_OUTPUT=$E2E_WORK/killed-$E2E_RUNS-$E2E_KILL_BEFORE.out
  e2e_background "$E2E_KILL_OUTPUT" "$E2E_VANTIS" "$@"
  E2E_KILL_PID=$E2E_LAST_PID
  e2e_wait_for 120 e2e_kill_ended_or_seen || e2e_fail "no '$E2E_KILL_TEXT' within 120 s"
  if ! e2e_kill_event_seen; then
    cat "$E2E_KILL_OUTPUT" >&2
    e2e_fail "the run of $* ended before '$E2E_KILL_TEXT'"
  fi
  kill -"${E2E_KILL_SIGNAL:-KILL}" "$E2E_KILL_PID" 2>/dev/null
  wait "$E2E_KILL_PID" 2>/dev/null
  e2e_kill_strays "$E2E_KILL_PID"
}

# The session of a process, from /proc (the fake ps on PATH answers from
# fixtures); empty once it has ended.
e2e_kill_session() {
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 4
}

# Ends (SIGKILL) what the killed program (its pid given) left running: the
# frame starts it as the leader of a session of its own, and what it starts
# in process groups of their own (the stand-in update manager among them)
# stays in that session. bxo-sim and the other programs of the scenario run
# in sessions of their own and are left alone; fuseiso serves a mount that
# the next run is to release, and stays.
e2e_kill_strays() {
  e2e_strays=
  for e2e_proc in /proc/[0-9]*; do
    e2e_pid=${e2e_proc#/proc/}
    [ "$(e2e_kill_session "$e2e_pid")" = "$1" ] || continue
    [ "$(cat "$e2e_proc/comm" 2>/dev/null)" != fuseiso ] || continue
    kill -KILL "$e2e_pid" 2>/dev/null
    e2e_strays="$e2e_strays $e2e_pid"
  done
  # The next command takes a stray that still runs from the staging folder
  # for a live installer: they are gone before it starts.
  e2e_wait_for 60 e2e_kill_strays_gone || e2e_fail "processes left by the killed run go on: $e2e_strays"
}

e2e_kill_strays_gone() {
  for e2e_stray in $e2e_strays; do
    ! e2e_alive "$e2e_stray" || return 1
  done
  return 0
}

# The file systems mounted under the root, one mount point a line.
e2e_kill_mounts() {
  awk -v root="$VANTIS_ROOT/" 'index($2, root) == 1 { print $2 }' /proc/mounts
}

# Nothing of the virtual DVD is left: no medium inserted, no ISO mounted.
e2e_kill_assert_released() {
  e2e_rest_get "$E2E_DVD" | grep -q '"Inserted":false' || e2e_fail "${1:-}: the virtual DVD is still inserted"
  [ -z "$(e2e_kill_mounts)" ] || e2e_fail "${1:-}: still mounted: $(e2e_kill_mounts | tr '\n' ' ')"
}

# Every local data-set file is whole JSON.
e2e_kill_assert_datasets_parse() {
  for e2e_file in "$E2E_CONFIG"/*.json; do
    [ -f "$e2e_file" ] || continue
    python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$e2e_file" 2>/dev/null ||
      e2e_fail "${1:-}: $e2e_file does not parse"
  done
}

# The stand-in update manager's scenario (JSON text); empty removes it.
e2e_kill_oskel_scenario() {
  mkdir -p "$VANTIS_ROOT/fake/oskel" || e2e_fail "cannot make the update manager's fixture folder"
  if [ -z "$1" ]; then
    rm -f "$VANTIS_ROOT/fake/oskel/scenario.json"
  else
    printf '%s' "$1" >"$VANTIS_ROOT/fake/oskel/scenario.json" || e2e_fail "cannot write the scenario"
  fi
}

# The baseline set again, so that a failed request is pending once more.
# SET takes a baseline only while the controller's queue is empty: the
# queue's entry and its failing read go for the SET and come back after.
e2e_kill_baseline_again() {
  e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot clear the queue's failing read"
  e2e_simctl rest-delete "$E2E_QUEUE_ITEM" >/dev/null || e2e_fail "cannot empty the queue"
  e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
  e2e_assert_status 0
  e2e_assert_eq "$(e2e_update_state)" Pending "the request state after SET"
  e2e_update_mode_unknown
}
