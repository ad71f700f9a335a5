# An installer that outlives the program for the end-to-end scenarios (POSIX
# sh, sourced after frame.sh, e2e_setup, queue.sh, update.sh and kill.sh):
# the program alone killed by its pid while what it started (the stand-in
# update manager, the fake esxcli) goes on in its session, as an
# out-of-memory kill or an operator's kill of one pid leaves it.
#
#   e2e_live_kill_program_at oskel deployinputfile.txt /deploy
#   manager=$(e2e_live_installer_pid "$E2E_STAGING/")

# The first live process (zombies aside) whose command line holds the text.
e2e_live_installer_pid() {
  for e2e_proc in /proc/[0-9]*; do
    e2e_pid=${e2e_proc#/proc/}
    tr '\0' '\n' <"$e2e_proc/cmdline" 2>/dev/null | grep -q -F -- "$1" || continue
    e2e_alive "$e2e_pid" || continue
    echo "$e2e_pid"
    return 0
  done
  return 1
}

# Like e2e_kill_at, but only the program's own pid is killed: its session
# lives on. Sets E2E_KILL_PID.
e2e_live_kill_program_at() {
  E2E_KILL_SOURCE=$1
  E2E_KILL_TEXT=$2
  shift 2
  E2E_KILL_BEFORE=$("e2e_kill_${E2E_KILL_SOURCE}_count" "$E2E_KILL_TEXT")
  e2e_background "$E2E_WORK/live-killed-$E2E_KILL_BEFORE.out" "$E2E_VANTIS" "$@"
  E2E_KILL_PID=$E2E_LAST_PID
  e2e_wait_for 120 e2e_kill_ended_or_seen || e2e_fail "no '$E2E_KILL_TEXT' within 120 s"
  e2e_kill_event_seen || e2e_fail "the run of $* ended before '$E2E_KILL_TEXT'"
  kill -KILL "$E2E_KILL_PID" 2>/dev/null
  wait "$E2E_KILL_PID" 2>/dev/null
  return 0
}

# A listing of the folder's entries with their sizes, one a line.
e2e_live_listing() {
  (cd "$1" && find . -printf '%p %s\n' | sort)
}

# Ends the process (SIGKILL) and waits until it is gone.
e2e_live_end() {
  e2e_live_pid=$1
  kill -KILL "$e2e_live_pid" 2>/dev/null
  e2e_live_gone() { ! e2e_alive "$e2e_live_pid"; }
  e2e_wait_for 60 e2e_live_gone || e2e_fail "process $e2e_live_pid goes on after SIGKILL"
}
