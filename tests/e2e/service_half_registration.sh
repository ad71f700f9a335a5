#!/bin/sh
# A provider registration cut short at service start: the controller fails
# the first PUT of the root data set (all three attempts), then the reads
# with which the registration would be undone, and spoils one reply. The
# provider stays registered without its data sets. Once the controller is
# healthy, the service counts that provider as not registered: within two
# passes it creates the missing data sets from the local copies and
# installs the queued item.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_seed_queued_install
e2e_write_local_root autodeploy
e2e_simctl rest-status 500 count=3 method=PUT path="$E2E_ROOT_DATASET" >/dev/null &&
  e2e_simctl rest-status 500 after=1 count=9 method=GET path=/redfish/v1/Providers/ >/dev/null ||
  e2e_fail "cannot make the registration fail"
# One reply cut short (its body shorter than its length says).
e2e_simctl rest-raw-reply "$(printf 'HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{"x":' | od -An -tx1 | tr -d ' \n')" \
  count=1 >/dev/null || e2e_fail "cannot spoil a reply"

e2e_start_service /svc
passes() {
  grep -c "Running automode" "$VANTIS_ROOT"/var/tmp/vantis/vantisservice_*.log 2>/dev/null || echo 0
}
e2e_wait_for 120 e2e_item_state_is Complete || {
  e2e_rest_get "$E2E_QUEUE_ITEM" >&2
  e2e_fail "the item did not complete (state $(e2e_rest_text "$E2E_QUEUE_ITEM" State))"
}
done_after=$(passes)
[ "$done_after" -le 2 ] || e2e_fail "the item completed after $done_after passes"
grep -q "Failed to deregister the external provider VANTIS" "$VANTIS_ROOT"/var/tmp/vantis/vantisservice_*.log ||
  e2e_fail "the registration's undo did not fail as arranged"
e2e_rest_get "$E2E_ROOT_DATASET" >/dev/null || e2e_fail "no root data set"
e2e_rest_get "$E2E_SETTINGS_DATASET" >/dev/null || e2e_fail "no settings data set"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Mode)" autodeploy "the root data set's mode"

e2e_stop_service
e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "the service's exit status"
e2e_log "half registration checks passed"
