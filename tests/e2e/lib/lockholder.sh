# Another process that holds a lock file with a record lock, as another
# instance of the program would (POSIX sh, sourced after frame.sh; needs
# python3):
#
#   . "$E2E_SOURCE/tests/e2e/lib/lockholder.sh"
#   e2e_hold_lock "$lock_file"       # E2E_LAST_PID holds it
#   ...
#   e2e_stop_process "$E2E_LAST_PID"
#
# It returns once the lock is taken; the scenario fails when it cannot be.
# The frame stops the holder at clean-up.
e2e_hold_lock() {
  e2e_held=$E2E_WORK/held.$$.$E2E_RUNS
  rm -f "$e2e_held"
  e2e_background "$E2E_WORK/holder.out" python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "a")
fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(sys.argv[2], "w").close()
while True:
    time.sleep(60)
' "$1" "$e2e_held"
  e2e_wait_for 30 test -f "$e2e_held" || e2e_fail "the lock $1 could not be taken"
}
