#!/bin/sh
# Scheduled work as the service runs it: the controller's queue holds an
# ApplyUpdate item for this program whose StartAfter lies 30 minutes after
# the controller's clock. The service's passes leave it Pending and
# untouched (STATUS in the queue mode shows it so); once the controller's
# clock is past the start time the next pass installs it ("Complete",
# "Success"), and SIGUSR1 ends the service with status 0.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

QUEUE=/redfish/v1/UpdateService/UpdateTaskQueue/
LOGS=$VANTIS_ROOT/var/tmp/vantis

e2e_start_sim
e2e_seed_queued_install
# The controller's clock runs with the host's (offset 0); the item may
# start 30 minutes from its current reading.
now=$(e2e_rest_text /redfish/v1/Managers/1/DateTime/ DateTime)
start=$(date -u -d "$now 30 minutes" '+%Y-%m-%dT%H:%M:%SZ') || e2e_fail "cannot add 30 minutes to '$now'"
e2e_rest_edit "$E2E_QUEUE_ITEM" "s/}\$/,\"StartAfter\":\"$start\"}/"
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" StartAfter)" "$start" "the seeded start time"
e2e_write_local_root autodeploy
e2e_simctl rest-writes-clear >/dev/null || e2e_fail "rest-writes-clear"

# How many passes have found the item's start time not yet come.
passes_waiting() {
  cat "$LOGS"/vantisservice_*.log 2>/dev/null |
    grep -c "Component state is Pending : updatable by agent but component schedule is not reached, skip polling"
}
two_passes_waited() {
  [ "$(passes_waiting)" -ge 2 ]
}

# ---- Before the start time: two passes leave the item as it is ----
e2e_start_service
e2e_wait_for 60 two_passes_waited || {
  cat "$LOGS"/vantisservice_*.log >&2
  e2e_fail "the service's passes did not look at the item"
}
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" Pending "the item's state before its start time"
e2e_simctl --out "$E2E_WORK/writes" rest-writes "$QUEUE" >/dev/null || e2e_fail "rest-writes"
[ ! -s "$E2E_WORK/writes" ] || {
  cat "$E2E_WORK/writes" >&2
  e2e_fail "the item was changed before its start time"
}
! e2e_fake_calls esxcli | grep -q 'component	apply' || e2e_fail "installed before the start time"

# STATUS while the service runs: the queue mode's inventory shows the item waiting.
e2e_run_vantis /status
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: To get the Bxo Queued Update Deploy status, refer the Inventory Report"
e2e_assert_output_has "ComponentCountInBxoTaskQueue............: 1  "
e2e_assert_output_has "ComponentFileName.......................: RuntimeAgent.zip  "
grep -q -x "State...................................: Pending *" "$E2E_OUTPUT" || {
  e2e_show_output
  e2e_fail "STATUS does not show the item pending"
}

# ---- The clock past the start time: the next pass installs it ----
e2e_simctl clock-set offset=2400 >/dev/null || e2e_fail "cannot move the controller's clock"
e2e_wait_for 60 e2e_item_state_is Complete || {
  e2e_rest_get "$E2E_QUEUE_ITEM" >&2
  e2e_fail "the item did not complete once its start time had come"
}
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" MessageId)" Success "the item's result"
e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c 'component	apply')" 1 "installs"
# The record of writes that was empty before shows the item's now.
e2e_simctl --out "$E2E_WORK/writes" rest-writes "$QUEUE" >/dev/null || e2e_fail "rest-writes"
grep -q '"method":"PATCH"' "$E2E_WORK/writes" || e2e_fail "no PATCH of the item in bxo-sim's record of writes"

e2e_stop_service
e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "the service's exit status"
[ ! -e "$E2E_PID_FILE" ] || e2e_fail "the pid file is left behind"
e2e_assert_eq "$(e2e_local_text CVANTISData ServiceState)" Stopped "ServiceState on the host"

e2e_assert_no_secrets
e2e_log "scheduled service: waited for the start time, then installed"
