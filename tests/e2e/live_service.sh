#!/bin/sh
# The service's queue pass and an installer that outlives it: while the
# pass installs (the fake esxcli held busy), the on-demand commands that
# would clear or move the staging folder or take over the queue are refused
# and change nothing, while SET of another key and STATUS work; the service
# then killed (SIGKILL, and SIGTERM) leaves esxcli running, and a new
# service leaves the item "InProgress" and the folder whole until esxcli
# has ended, then closes the item, with one install in all.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"
# shellcheck source=lib/live.sh
. "$E2E_SOURCE/tests/e2e/lib/live.sh"

bundle=$E2E_STAGING/RuntimeAgent/drv.zip
e2e_start_sim
e2e_seed_queued_install
e2e_write_local_root autodeploy
# The install holds until the test ends the fake's wait.
mkdir -p "$VANTIS_ROOT/fake/esxcli" && echo 100000 >"$VANTIS_ROOT/fake/esxcli/software_component_apply.delay" ||
  e2e_fail "cannot hold the install"

installs() {
  e2e_fake_calls esxcli | grep -c 'component	apply'
}
esxcli_installs() {
  installer=$(e2e_live_installer_pid "$bundle")
}
service_log_count() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantisservice_*.log 2>/dev/null | grep -c -F -- "$1"
}
# The fake's wait (its sleep) ended: esxcli answers and ends.
end_install() {
  for e2e_proc in /proc/[0-9]*; do
    [ "$(sed 's/.*) [^ ]* \([0-9]*\) .*/\1/' "$e2e_proc/stat" 2>/dev/null)" = "$installer" ] || continue
    [ "$(cat "$e2e_proc/comm" 2>/dev/null)" = sleep ] && kill -KILL "${e2e_proc#/proc/}" 2>/dev/null
  done
  installer_gone() { ! e2e_alive "$installer"; }
  e2e_wait_for 60 installer_gone || e2e_fail "esxcli goes on after its wait ended"
}

# Each on-demand command that would clear or move the folder or take over
# the queue is refused while the pass installs.
refused_during_pass() {
  e2e_live_listing "$E2E_STAGING" >"$E2E_WORK/before"
  for command in /stage /clearstaging "/set stagingdirectory=$VANTIS_ROOT/tmp/other" /deploy; do
    # shellcheck disable=SC2086 # the command's words
    e2e_run_vantis $command
    e2e_assert_status 1
    e2e_assert_output_has "The service is installing a queued update; try again when it has finished."
    e2e_assert_output_lacks "Cleared Staging directory"
    e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" InProgress "the item after $command"
  done
  e2e_live_listing "$E2E_STAGING" >"$E2E_WORK/after"
  cmp -s "$E2E_WORK/before" "$E2E_WORK/after" || e2e_fail "the staging folder changed during the pass"
  e2e_assert_eq "$(e2e_local_text CVANTISData StagingDirectory)" "$E2E_STAGING" "the staging folder setting"
  e2e_run_vantis /set pollingintervalinminutes=5
  e2e_assert_status 0
  e2e_run_vantis /status
  e2e_assert_status 0
}

for signal in KILL TERM; do
  e2e_log "the service ended by SIG$signal while esxcli installs"
  e2e_start_service
  e2e_wait_for 120 esxcli_installs || e2e_fail "SIG$signal: esxcli never started the install"
  e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" InProgress "SIG$signal: the item during the install"
  [ "$signal" = KILL ] && refused_during_pass
  kill -"$signal" "$E2E_SERVICE_PID"
  e2e_wait_for 60 e2e_service_ended || e2e_fail "the service goes on after SIG$signal"
  wait "$E2E_SERVICE_PID" 2>/dev/null
  e2e_forget_pid "$E2E_SERVICE_PID"
  rm -f "$E2E_PID_FILE"
  e2e_alive "$installer" || e2e_fail "SIG$signal: esxcli ended with the service"

  left=$(service_log_count "still running (pid $installer)")
  e2e_start_service
  left_alone() { [ "$(service_log_count "still running (pid $installer)")" -gt "$left" ]; }
  e2e_wait_for 120 left_alone || e2e_fail "SIG$signal: the new service's pass did not leave the install alone"
  e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" InProgress "SIG$signal: the item under the live esxcli"
  [ -f "$bundle" ] || e2e_fail "SIG$signal: the bundle went from under the live esxcli"

  end_install
  item_closed() { ! e2e_item_state_is InProgress; }
  e2e_wait_for 120 item_closed || e2e_fail "SIG$signal: the item was not closed after esxcli ended"
  e2e_stop_service
  rm -f "$E2E_PID_FILE"
  e2e_assert_eq "$(installs)" 1 "SIG$signal: installs"

  # The next round starts from a pending item and no install.
  e2e_seed "$E2E_QUEUE_ITEM" "$(e2e_rest_get "$E2E_QUEUE_ITEM" | sed -e 's/"State":"[A-Za-z]*"/"State":"Pending"/')"
  rm -f "$VANTIS_ROOT/fake/esxcli/calls.log"
done

e2e_log "live installer of the service passed"
