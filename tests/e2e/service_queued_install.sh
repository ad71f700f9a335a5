#!/bin/sh
# The service's main job: started on a host set to autodeploy, its first
# pass installs the component that the controller's task queue holds through
# esxcli, writes the result back to the item and to the settings, and the
# service stops on SIGUSR1 with its pid file gone and its state "Stopped" on
# the host and on the controller.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_seed_queued_install
e2e_write_local_root autodeploy

# The mode word is matched without regard to case.
e2e_start_service /SVC
e2e_assert_eq "$(cat "$E2E_PID_FILE")" "$E2E_SERVICE_PID" "the pid file"
e2e_wait_for 120 e2e_item_state_is Complete || {
  e2e_rest_get "$E2E_QUEUE_ITEM" >&2
  e2e_fail "the item did not complete"
}

e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" MessageId)" "Success" "the item's result"
e2e_rest_get "$E2E_QUEUE_ITEM" | grep -q 'Operation finished successfully' ||
  e2e_fail "the item's result log lacks the installer's output"
# The settings' message is written after the item's result.
settings_done() {
  [ "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" = BxoQueuedUpdateCompleted ]
}
e2e_wait_for 60 settings_done || e2e_fail "MessageID is $(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)"
e2e_fake_calls esxcli | grep -q "^software	component	apply	-d	.*/RuntimeAgent/drv.zip\$" || {
  e2e_fake_calls esxcli >&2
  e2e_fail "esxcli did not install the component's bundle"
}
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)" "Running" "the published state while it runs"

e2e_stop_service
e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "the service's exit status"
[ ! -e "$E2E_PID_FILE" ] || e2e_fail "the pid file is left behind"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)" "Stopped" "ServiceState on the controller"
e2e_assert_eq "$(e2e_local_text CVANTISData ServiceState)" "Stopped" "ServiceState on the host"
# One install only: the pass does not repeat a completed item.
e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c 'component	apply')" 1 "installs"

e2e_log "queued install checks passed"
