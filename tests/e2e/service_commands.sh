#!/bin/sh
# The program's service on the host, driven by the real program against
# bxo-sim with the daemon's stand-in as the installed program: /register in
# an automatic mode installs the init script and starts the service,
# /stop stops it and records the service state, /start brings it back,
# /deregister stops it and removes the script; all end with status 0.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_write_local_root autostage

# The host, with the daemon's stand-in as the program the service runs.
SCRIPT=$VANTIS_ROOT/etc/init.d/vantisd
e2e_service_host stand-in

e2e_service_gone() {
  [ ! -e "$E2E_PID_FILE" ]
}

# The stand-in is the program's child, not the frame's: the frame is told
# of it, so that a failed scenario does not leave it running.
watch_service() {
  e2e_wait_for 30 e2e_service_started || e2e_fail "the service wrote no pid file"
  E2E_PIDS="$E2E_PIDS $(cat "$E2E_PID_FILE")"
}

# ---- /register in an automatic mode: installed and started ----
e2e_run_vantis /register
e2e_assert_status 0
e2e_assert_output_has "Registration successful"
[ -f "$SCRIPT" ] || e2e_fail "the init script was not installed"
watch_service

# ---- /stop: stopped, and the state recorded ----
e2e_run_vantis /stop
e2e_assert_status 0
e2e_assert_output_has "VANTIS Service accepted the stop request successfully"
e2e_assert_output_has "VANTIS Service is running; stopping it"
e2e_assert_output_has "VANTIS Service stopped successfully"
e2e_wait_for 30 e2e_service_gone || e2e_fail "the service still runs after /stop"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)" Stopped "ServiceState on the controller"
e2e_assert_eq "$(e2e_local_text CVANTISData ServiceState)" Stopped "the local ServiceState"

# Not running: nothing to stop.
e2e_run_vantis /stop
e2e_assert_status 0
e2e_assert_output_has "VANTIS is not running as a service"

# ---- /start: back up ----
e2e_run_vantis /start
e2e_assert_status 0
grep -E -q "VANTIS Service (started successfully|accepted the start request successfully)" "$E2E_OUTPUT" || {
  e2e_show_output
  e2e_fail "/start did not report the start"
}
watch_service

# ---- /deregister: stopped and removed ----
e2e_run_vantis /deregister
e2e_assert_status 0
e2e_assert_output_has "Service deregistration successful"
e2e_wait_for 30 e2e_service_gone || e2e_fail "the service still runs after /deregister"
[ ! -e "$SCRIPT" ] || e2e_fail "the init script is still installed"
e2e_log "service commands: register, stop, start and deregister passed"
