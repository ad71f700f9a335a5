#!/bin/sh
# DEPLOYREBOOT of a bundle whose components need a restart, with the real
# program, bxo-sim in high security, the fake host tools and the stand-in
# update manager. The controller password is typed at SET's prompt and
# stored. The run stages the bundle, deploys it, records
# "InstalledPendingReboot", registers the service that verifies after the
# restart and restarts the host through esxcli with a 10-second delay and
# the configured message; the request waits in "Activating". Once the host
# has booted again (its boot time later than the deploy's), VERIFY, given
# the login on its command line, activates the request and removes the
# service. No secret reaches a log, the console or the controller's event
# log.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

PASSWORD='Reboot-e2e-Pa55'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host
# The service files and the program where the service manager finds them.
e2e_service_host build
SCRIPT=$VANTIS_ROOT/etc/init.d/vantisd
e2e_update_bundle --debranded
# Every component installs and asks for a restart.
mkdir -p "$VANTIS_ROOT/fake/oskel" && printf '%s\n' '{"deploy":{"exit":1}}' >"$VANTIS_ROOT/fake/oskel/scenario.json" ||
  e2e_fail "cannot script the update manager"

E2E_INPUT=$PASSWORD e2e_run_vantis /set bxousername=admin "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_assert_output_has "Provide Bxo password for Bxo username:"
e2e_assert_output_has "Successfully saved Bxo credentials."
e2e_assert_eq "$(e2e_update_state)" Pending "the request state after SET"
e2e_update_mode_unknown

# ---- DEPLOYREBOOT: staged, installed, restart pending, restart asked for ----
e2e_run_vantis /deployreboot
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_mode_logged)" 1 "the update mode"
e2e_assert_output_has "Reboot required"
e2e_assert_output_has "Registering VANTIS service for autoVerification"
e2e_assert_output_has "System is going to be rebooted in 10 seconds"
e2e_assert_eq "$(e2e_update_states_written | tr '\n' ' ')" \
  "Idle Pending Staging Staged Installing InstalledPendingReboot Activating " "the request states written"
e2e_assert_eq "$(e2e_update_state)" Activating "the request state after DEPLOYREBOOT"
# The delay is always 10 seconds, whatever the reboot options say (60).
e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c '^system	shutdown	reboot')" 1 "restarts asked for"
e2e_fake_calls esxcli | grep -q -x 'system	shutdown	reboot	-d	10	-r	Rebooting this server' ||
  e2e_fail "esxcli was not called with the restart's delay and message: $(e2e_fake_calls esxcli | grep reboot)"
e2e_rest_get "$E2E_SETTINGS_DATASET" | grep -q '"MessageID":"VANTIS.2.9.0.RebootingSystem"' ||
  e2e_fail "the restart is not announced in the additional message IDs"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Verify)" autoVerify "the Verify word"
[ -f "$SCRIPT" ] || e2e_fail "the service for the verification was not installed"
boot_recorded=$(e2e_rest_text "$E2E_ROOT_DATASET" LastBootUptime)
case $boot_recorded in
[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]) ;;
*) e2e_fail "the deploy recorded no boot time: '$boot_recorded'" ;;
esac

# ---- The host booted again: its boot time moved from an hour ago to now ----
e2e_update_boot_at "$(date +%s)"
e2e_run_vantis /verify bxousername=admin "bxopassword=$PASSWORD"
e2e_assert_status 0
e2e_assert_output_has "Stopping and deregistering the service used for autoverification"
e2e_assert_output_has "Verification successful"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after VERIFY"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Verify)" noVerify "the Verify word after VERIFY"
[ "$(e2e_rest_text "$E2E_ROOT_DATASET" LastBootUptime)" -gt "$boot_recorded" ] 2>/dev/null ||
  e2e_fail "VERIFY did not record the new boot time"
[ ! -e "$SCRIPT" ] || e2e_fail "the service for the verification was not removed"
e2e_rest_get "$E2E_INVENTORY_DATASET" | grep -q '"NodeStatus":"Success"' || e2e_fail "the node status is not Success"

e2e_assert_no_secrets "$PASSWORD"
e2e_log "deploy with reboot passed"
