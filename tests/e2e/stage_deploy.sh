#!/bin/sh
# An update on demand as an administrator runs it, with the real program,
# bxo-sim in high security (a controller login needed), the fake host tools
# and the stand-in update manager: SET stores the controller login and the
# baseline URI of a bundle ISO; while the update mode is known (the queue
# disabled) STAGE is refused; once the controller's queue cannot be read,
# STAGE mounts the ISO through the virtual DVD and stages the bundle
# ("Staged"), and DEPLOY installs it and verifies it at once ("Activated",
# the inventory filled). Each command exits 0, and no secret reaches a log,
# the console or the controller's event log.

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

PASSWORD='Stage-e2e-Pa55'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host
e2e_update_bundle --debranded

# ---- SET: the login stored, the baseline pending ----
e2e_run_vantis /set bxousername=admin "bxopassword=$PASSWORD" "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_assert_output_has "Successfully saved Bxo credentials."
e2e_assert_output_has "Set Baseline URI: $E2E_BASELINE_URI"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" UriBaseline)" "$E2E_BASELINE_URI" "the baseline URI"
e2e_assert_eq "$(e2e_update_state)" Pending "the request state after SET"

# ---- The update mode known (queued updates disabled): STAGE refused ----
e2e_run_vantis /stage
e2e_assert_status 1
e2e_assert_output_has "Firmware update request is not supported"
e2e_assert_eq "$(e2e_update_mode_logged)" 85 "the update mode with the queue disabled"
e2e_assert_eq "$(e2e_update_state)" Pending "the request state after the refused STAGE"

# ---- STAGE: the ISO mounted, the bundle staged, the DVD ejected ----
e2e_update_mode_unknown
e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_mode_logged)" 1 "the update mode with the queue unreadable"
e2e_assert_output_has "Mounting Baseline URI $E2E_BASELINE_URI..."
e2e_assert_output_has "Staged 5 components to [$E2E_STAGING]"
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" UriBaselineVersion)" "2024.01.0 1" "the baseline version"
for component in bf100001.dcexe nf200001.dcexe nic_driver-1.2.0-1.x86_64.rpm raid_driver-3.1.0-2.x86_64.rpm \
  vendor_tool-1.0.0-1.x86_64.rpm; do
  [ -f "$E2E_STAGING/$component" ] || e2e_fail "$component was not staged"
done
e2e_rest_get "$E2E_DVD" | grep -q '"Inserted":false' || e2e_fail "the virtual DVD was not ejected"

# ---- DEPLOY: installed, verified, activated; the inventory filled ----
e2e_run_vantis /deploy
e2e_assert_status 0
e2e_assert_output_has "Deployment successful"
e2e_assert_output_has "Verification successful"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after DEPLOY"
e2e_assert_eq "$(e2e_update_states_written | tr '\n' ' ')" "Idle Pending Staging Staged Installing Activating Activated " \
  "the request states written"
e2e_rest_get "$E2E_INVENTORY_DATASET" >"$E2E_WORK/inventory.json" || e2e_fail "no system inventory"
grep -q '"ComponentCount":5' "$E2E_WORK/inventory.json" || e2e_fail "the inventory does not count 5 components"
e2e_assert_eq "$(grep -o '"DeploymentResult":"Success"' "$E2E_WORK/inventory.json" | wc -l)" 5 \
  "components deployed with success"
e2e_assert_eq "$(e2e_json_text NodeStatus <"$E2E_WORK/inventory.json")" Success "the node status"
# The update manager staged, deployed and verified, in that order.
e2e_assert_eq "$(e2e_fake_calls oskel | grep -o 'stageinputfile\|deployinputfile\|verifyinputfile' | tr '\n' ' ')" \
  "stageinputfile deployinputfile verifyinputfile " "the update manager's runs"

e2e_assert_no_secrets "$PASSWORD"
e2e_log "stage and deploy passed"
