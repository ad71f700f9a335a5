#!/bin/sh
# The local copy of the infrastructure manager's settings follows the
# controller, run as the real program against bxo-sim: a first command
# finds no manager settings yet and leaves the local copy as it is (not
# marked as holding changes of its own); once the manager has set a Staged
# request with a baseline, the next command's synchronisation takes them
# into the local copy, and STATUS serversettings, which reads only that
# copy, shows them.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_simctl infra-manager on >/dev/null || e2e_fail "infra-manager on"
MANAGER=/redfish/v1/systems/1/qorvaserversettings
e2e_write_local_root OnDemand
LOG_FILES="$VANTIS_ROOT/var/tmp/vantis/vantis_*.log"

# ---- No manager settings on the controller yet ----
e2e_run_vantis /status
e2e_assert_status 0
# shellcheck disable=SC2086 # the log files' pattern
grep -q "In SyncFromRISToDB(): Unable to read TOLV NS, sync operation failed" $LOG_FILES ||
  e2e_fail "the missing manager settings were not logged"
[ "$(e2e_json_value isWriteSynced <"$E2E_CONFIG/CTOLVData.json" 2>/dev/null)" != false ] ||
  e2e_fail "the local copy was marked as holding unsent changes"

# ---- The manager sets a Staged request with a baseline ----
e2e_seed "$MANAGER/firmwaredriverbaselinesettings/" '{"InstallState":{"State":"Staged","MessageID":""},'\
'"EnableBxoQueuedUpdates":false,"BaselineUri":"https://repo.example/spp-2026.iso",'\
'"ForceInstall":false,"ApplianceUri":"https://appliance.example/","InstallType":"FirmwareOnly"}'
e2e_seed "$MANAGER/tasksettings/" '{"TaskSettings":[]}'
e2e_run_vantis /status
e2e_assert_status 0
e2e_assert_eq "$(e2e_local_text CTOLVData BaselineUri)" https://repo.example/spp-2026.iso "the local baseline"
grep -q '"State":"Staged"' "$E2E_CONFIG/CTOLVData.json" || e2e_fail "the local copy lacks the Staged request"
# shellcheck disable=SC2086 # the log files' pattern
grep -q "In SyncFromRISToDB(): Sync of TOLV NS is successful" $LOG_FILES || e2e_fail "no successful sync logged"

e2e_run_vantis /status serversettings
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Pending"
e2e_assert_output_has "Baseline URI............................: https://repo.example/spp-2026.iso       "
e2e_assert_output_lacks "Uninitialized"
e2e_log "manager sync: the local copy follows the controller after a sync that found none"
