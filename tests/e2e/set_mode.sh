#!/bin/sh
# SET turning an on-demand host automatic, run as the real program against
# bxo-sim with the daemon's stand-in as the installed program:
# /set mode=autodeploy stores the mode as typed, says the service will be
# registered and started, installs the init script, starts the service and
# saves the settings backup; status 0. The same mode again registers the
# service once more while its state reads "Disabled". Then /set
# mode=ondemand stops the service and removes the script.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_write_local_root OnDemand

# The host, with the daemon's stand-in as the program the service runs.
SCRIPT=$VANTIS_ROOT/etc/init.d/vantisd
BACKUP=$E2E_CONFIG/backup_cfg.dat
e2e_service_host stand-in

e2e_service_gone() {
  [ ! -e "$E2E_PID_FILE" ]
}

# ---- OnDemand to autodeploy: the mode stored, the service installed and started ----
e2e_run_vantis /set mode=autodeploy
e2e_assert_status 0
e2e_assert_output_has "Set Mode: autodeploy"
# The registration's line follows the mode's directly.
grep -A 1 -x "Set Mode: autodeploy" "$E2E_OUTPUT" | tail -n 1 | grep -q -x "Service will be registered and started" || {
  e2e_show_output
  e2e_fail "the registration line does not follow the mode's"
}
e2e_assert_output_has "Registration successful"
[ -f "$SCRIPT" ] || e2e_fail "the init script was not installed"
# The stand-in is the program's child, not the frame's: the frame is told
# of it, so that a failed scenario does not leave it running.
e2e_wait_for 30 e2e_service_started || e2e_fail "the service wrote no pid file"
E2E_PIDS="$E2E_PIDS $(cat "$E2E_PID_FILE")"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Mode)" autodeploy "Mode on the controller"
e2e_assert_eq "$(e2e_local_text CVANTISData Mode)" autodeploy "the local Mode"
[ -f "$BACKUP" ] || e2e_fail "the settings backup was not written"
grep -A 1 -x '\[<MODE>\]' "$BACKUP" | tail -n 1 | grep -q -x autodeploy || e2e_fail "the backup lacks the new mode"

# ---- The same mode again: the stand-in never records ServiceState, which
# stays "Disabled", so the service is registered again, and is found running ----
e2e_run_vantis /set MODE=AutoDeploy
e2e_assert_status 0
e2e_assert_output_lacks "Set Mode"
e2e_assert_output_has "Service already registered"
e2e_assert_output_has "VANTIS Service is already running"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Mode)" autodeploy "Mode kept as first typed"

# ---- Back to ondemand: the service stopped and removed ----
e2e_run_vantis /set mode=ondemand
e2e_assert_status 0
e2e_assert_output_has "Set Mode: ondemand"
e2e_assert_output_has "Service will be stopped and unregistered"
e2e_assert_output_has "Service deregistration successful"
e2e_wait_for 30 e2e_service_gone || e2e_fail "the service still runs after the mode change"
[ ! -e "$SCRIPT" ] || e2e_fail "the init script is still installed"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Mode)" ondemand "Mode on the controller"
e2e_log "set mode: autodeploy registered and started the service, ondemand removed it"
