#!/bin/sh
# STAGE cut short, with the real program, bxo-sim, the fake host tools and
# the stand-in update manager: a STAGE killed with SIGKILL at ten moments of
# its run (each an event of the run: a line of its log, the update manager
# called); each time the next STAGE recovers what the killed one left: it
# ends "Staged", or "StageFailed" when the recovery failed the request, and
# then a STAGE of the baseline set again ends "Staged"; no medium is left
# inserted, no ISO mounted, and the local data-set files parse; a STAGE
# ended by SIGTERM alike. While a STAGE still runs, a second STAGE (or a
# STATUS) is refused at start-up and leaves the first one's request alone;
# while another
# process holds the service's work lock (the service staging or deploying),
# a STAGE leaves the request it finds in "Staging" alone too.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/lockholder.sh
. "$E2E_SOURCE/tests/e2e/lib/lockholder.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/ready.sh
. "$E2E_SOURCE/tests/e2e/lib/ready.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"

e2e_ready_to_stage

# The next STAGE after a killed one recovers what it left: it stages, or,
# once the recovery failed the request, says so and refuses; a STAGE of the
# baseline set again then stages. Nothing of the virtual DVD is left.
stage_recovers() {
  e2e_run_vantis /stage
  e2e_kill_assert_released "$1"
  e2e_kill_assert_datasets_parse "$1"
  if [ "$E2E_STATUS" != 0 ]; then
    e2e_assert_eq "$(e2e_update_state)" StageFailed "$1: the request state after the next STAGE"
    e2e_assert_output_has "The previous run in state Staging was cut short; its request is now StageFailed."
    e2e_assert_output_has "Current deploy status is StageFailed. Staging not allowed"
    e2e_kill_baseline_again
    e2e_run_vantis /stage
  fi
  e2e_assert_status 0
  e2e_assert_output_has "Staged 5 components to [$E2E_STAGING]"
  e2e_assert_eq "$(e2e_update_state)" Staged "$1: the request state after STAGE"
  e2e_kill_assert_released "$1"
}

# ---- The kill table: the event source and text at which STAGE dies ----
rows=$E2E_WORK/rows
cat >"$rows" <<'EOF'
log	Executing command 3
log	State successfully set to Staging
log	Waiting 15s for the OS to detect the mounted device
log	Mounting virtual media using command
log	Mounting ISO successful; mounted at
log	Copying Oskel files to
log	OSKEL version :
oskel	stageinputfile.txt
log	Staging nic_driver-1.2.0-1.x86_64.rpm
log	Staged 5 components to
EOF
while IFS='	' read -r source text; do
  e2e_log "STAGE killed at: $text"
  e2e_kill_at "$source" "$text" /stage
  stage_recovers "STAGE killed at '$text'"
done <"$rows"
e2e_assert_eq "$(wc -l <"$rows" | tr -d ' ')" 10 "the moments of the kill table"

# A STAGE ended by SIGTERM (its default action) leaves the same as one
# killed: its locks go with it and the next STAGE recovers.
E2E_KILL_SIGNAL=TERM e2e_kill_at log "Mounting ISO successful; mounted at" /stage
stage_recovers "STAGE ended by SIGTERM"

# ---- Two STAGE commands at once ----
# The first hangs in the update manager; the second is refused at start-up.
e2e_kill_oskel_scenario '{"stage":{"hang":true}}'
e2e_background "$E2E_WORK/first-stage.out" "$E2E_VANTIS" /stage
first=$E2E_LAST_PID
oskel_started() { [ "$(e2e_kill_oskel_count stageinputfile.txt)" -gt "$stage_runs" ]; }
stage_runs=$(e2e_kill_oskel_count stageinputfile.txt)
e2e_wait_for 120 oskel_started || e2e_fail "the first STAGE never reached the update manager"
# The update manager that the STAGE runs inherits no descriptor of its
# lock, which would outlive a killed STAGE: only the STAGE has it open.
ondemand_lock=$VANTIS_ROOT$(cd "$(dirname "$E2E_VANTIS")/.." && pwd -P)/ondemand.lock
lock_openers() {
  for e2e_fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$e2e_fd" 2>/dev/null)" = "$ondemand_lock" ] && echo "${e2e_fd%/fd/*}"
  done | sed 's,^/proc/,,' | sort -u
}
e2e_assert_eq "$(lock_openers)" "$first" "the processes with the on-demand lock file open"
# The installer's wait for a running command (its limit 120 s at this scale).
e2e_background "$E2E_WORK/wait.out" env VANTIS_TIME_SCALE=10 "$E2E_VANTIS" /waitforupgrade
waiter=$E2E_LAST_PID
e2e_run_vantis /stage
e2e_assert_status 1
e2e_assert_output_has "Another Instance of iVANTIS ondemand instance is running already / update through iVANTIS is happening in background. Please retry the command later"
e2e_assert_eq "$(e2e_update_state)" Staging "the first STAGE's request after the second"
# Any second on-demand command is refused at start-up alike, STATUS too,
# and leaves the running STAGE alone.
e2e_run_vantis /status
e2e_assert_status 1
e2e_assert_output_has "Another Instance of iVANTIS ondemand instance is running already"
e2e_assert_eq "$(e2e_update_state)" Staging "the first STAGE's request after a STATUS"
e2e_alive "$first" || e2e_fail "the first STAGE ended with the second"
e2e_alive "$waiter" || e2e_fail "the installer's wait ended while a STAGE ran"
kill -KILL "$first" 2>/dev/null
wait "$first" 2>/dev/null
e2e_kill_strays "$first"
# The killed command's lock went with it: the wait ends, with status 1.
waiter_ended() { ! e2e_alive "$waiter"; }
e2e_wait_for 60 waiter_ended || e2e_fail "the installer's wait goes on after the STAGE was killed"
wait "$waiter"
e2e_assert_eq "$?" 1 "the exit status of the installer's wait"
e2e_kill_oskel_scenario ''

# ---- The service at work on the request: the request is its own ----
# A process holding the service's work lock stands for the service while it
# stages; the lock file lies beside the program's folder, under the root.
lock_file=$VANTIS_ROOT$(cd "$(dirname "$E2E_VANTIS")/.." && pwd -P)/servicework.lock
mkdir -p "$(dirname "$lock_file")" || e2e_fail "cannot make the lock's folder"
e2e_hold_lock "$lock_file"
holder=$E2E_LAST_PID
e2e_run_vantis /stage
e2e_assert_status 1
e2e_assert_output_has "The service is installing a queued update; try again when it has finished."
e2e_assert_eq "$(e2e_update_state)" Staging "the service's request after an on-demand STAGE"
e2e_stop_process "$holder"
stage_recovers "the service's work ended"

e2e_log "kill table of STAGE passed"
