#!/bin/sh
# STATUS serversettings as the real program answers it against bxo-sim:
# the infrastructure manager's request from the local copy of its settings
# and its task settings on the controller, with exit status 1 while nothing
# of it is pending and 0 once something is; in a high security state the
# install set on the virtual floppy (the fake mount's usb line) decides.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"

e2e_setup
e2e_start_sim
e2e_simctl infra-manager on >/dev/null || e2e_fail "infra-manager on"
MANAGER=/redfish/v1/systems/1/qorvaserversettings
CONFIG=$VANTIS_ROOT/etc/config/vantis

# The manager's settings on the controller and, as serversettings reads
# them, in the local copy.
manager_settings() {
  settings='{"InstallState":{"State":"'$1'","MessageID":""},"EnableBxoQueuedUpdates":false,"BaselineUri":"https://admin:secret@repo.example/spp.iso",'
  settings=$settings'"ForceInstall":true,"ApplianceUri":"https://appliance.example/","InstallType":"FirmwareOnly"}'
  e2e_seed "$MANAGER/firmwaredriverbaselinesettings/" "$settings"
  mkdir -p "$CONFIG" && printf '%s\n' "$settings" >"$CONFIG/CTOLVData.json" || e2e_fail "cannot write the local copy"
}
tasks() {
  e2e_seed "$MANAGER/tasksettings/" '{"TaskSettings":['"$1"']}'
}
BIOS_PENDING='{"Properties":{"BaselineSettings":{"Type":"BIOS","Order":1,"ProgramName":"/ns/bios.zip",'
BIOS_PENDING=$BIOS_PENDING'"SourceUri":"http://repo.example/bios.img"},"TaskResults":{"TaskState":"Pending","MessageID":""}}}'

# A first run registers the provider and makes the local copies.
manager_settings Activated
tasks ""
e2e_run_vantis /status
e2e_assert_status 0
e2e_assert_output_has "System Update Manager"

# ---- Production: nothing pending ----
manager_settings Activated
e2e_run_vantis /status serversettings
e2e_assert_status 1
e2e_assert_output_has "Update Manager URL......................: https://appliance.example/              "
e2e_assert_output_has "Deploy Type.............................: FirmwareOnly                            "
e2e_assert_output_has "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Activated"
e2e_assert_output_has "Baseline URI............................: https://<********>repo.example/spp.iso  "
e2e_assert_output_has "Force Deploy............................: Yes                                     "
e2e_assert_output_has "Bxo Security Mode.......................: Production                              "
e2e_assert_output_lacks "secret"
e2e_assert_eq "$(wc -l <"$E2E_OUTPUT" | tr -d ' ')" 6 "lines of the display"
grep -q "Cannot proceed offline update wit Deploy: Activated" "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log ||
  e2e_fail "the refusal was not logged"

# ---- A pending BIOS task, then a staged request ----
tasks "$BIOS_PENDING"
e2e_run_vantis -STATUS SERVERSETTINGS
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Activated"

tasks ""
manager_settings Staged
e2e_run_vantis /status serversettings
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Pending"

# ---- High security: the install set on the virtual floppy ----
e2e_stop_sim
printf 'u %s\n' 'e2e-Pa55' >"$E2E_WORK/users"
e2e_start_sim --generation 5 --security-state 5 --users "$E2E_WORK/users"
floppy=$VANTIS_ROOT/media/usb-floppy
mkdir -p "$VANTIS_ROOT/fake/mount" "$floppy"
printf '/dev/sdb on %s type vfat (rw,usb)\n' "$floppy" >"$VANTIS_ROOT/fake/mount/table"

E2E_INPUT=e2e-Pa55 e2e_run_vantis /status serversettings bxousername=u
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: Bios:NA; LocalStorage:NA; Deploy:Uninitialized"
e2e_assert_output_has "Bxo Security Mode.......................: High Security                           "

printf '{"InstallSet":[]}\n' >"$floppy/installset.json"
E2E_INPUT=e2e-Pa55 e2e_run_vantis /status serversettings bxousername=u
e2e_assert_status 0
e2e_assert_output_has "Task Status.............................: Bios:NA; LocalStorage:NA; Deploy:Pending"

e2e_log "status serversettings checks passed"
