#!/bin/sh
# The program's main job against the simulated controller, in a temporary
# path root that is removed at the end: the controller's task queue holds
# one component install for this program, the on-demand host is set to
# autodeploy with "vantis /set mode=autodeploy", whose registration starts
# the service (the build's vantis at /opt/vantis/bin/vantis under the root,
# where the service manager launches it), the service installs the
# component through (the fake) esxcli, the outcome is printed, and
# "vantis /set mode=ondemand" stops the service and removes it again.
#
#   scripts/demo.sh BUILD_DIR
#
# Exit status 0 when the item was installed and both mode changes succeeded.
set -u

[ $# -eq 1 ] || {
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
}
VANTIS_BINARY_DIR=$(cd "$1" 2>/dev/null && pwd) || {
  echo "demo: no build folder $1" >&2
  exit 2
}
VANTIS_SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
export VANTIS_BINARY_DIR VANTIS_SOURCE_DIR
[ -x "$VANTIS_BINARY_DIR/src/vantis" ] || {
  echo "demo: $VANTIS_BINARY_DIR/src/vantis is not built" >&2
  exit 2
}

# The root, the simulator, the fakes first on PATH and the clean-up on
# every way out come from the end-to-end frame.
. "$VANTIS_SOURCE_DIR/tests/e2e/lib/frame.sh"
e2e_setup
. "$VANTIS_SOURCE_DIR/tests/e2e/lib/queue.sh"

say() {
  printf 'demo: %s\n' "$*"
}

# The service's log records of the install: the download of the component,
# the esxcli call and the result. A record that the logger wrapped is one
# line again, without its level and time stamp.
SERVICE_LOG=var/tmp/vantis/vantisservice_1.log
service_log_lines() {
  awk '/^\[/ { if (r != "") print r; r = $0; next } { r = r $0 } END { if (r != "") print r }' \
    "$VANTIS_ROOT/$SERVICE_LOG" 2>/dev/null |
    grep -e "Downloading component" -e "using command (esxcli" -e "deployment completed with" |
    sed 's/^\[[A-Z]*\] :: [^[]*:: \[[^]]*\] :: //'
}

say "path root $VANTIS_ROOT: every system path of the program lies below it"
# The scale may be any positive number (2.5, say), which shell arithmetic
# cannot divide by.
pause_ms=$(awk -v scale="$VANTIS_TIME_SCALE" 'BEGIN { printf "%.0f", 30000 / scale }')
say "time scale $VANTIS_TIME_SCALE (VANTIS_TIME_SCALE): every wait and time limit of the program passes" \
  "$VANTIS_TIME_SCALE times faster (a 30 s pause takes $pause_ms ms); what it does stays the same"
e2e_start_sim
say "bxo-sim started"
e2e_seed_queued_install
say "queued on the controller: ApplyUpdate of RuntimeAgent.zip for RuntimeAgent ($E2E_QUEUE_ITEM)"
e2e_write_local_root OnDemand
say "host in mode OnDemand"

# The host's service layout, with the build's program where the service
# manager launches it.
e2e_service_host build

e2e_run_vantis /set mode=autodeploy
say "vantis /set mode=autodeploy (exit status $E2E_STATUS):"
sed 's/^/  | /' "$E2E_OUTPUT"
registered=$E2E_STATUS
e2e_wait_for 60 e2e_service_started || e2e_fail "the registration started no service"
E2E_SERVICE_PID=$(cat "$E2E_PID_FILE")
# Started by the registration, not by this script: the frame is told of it.
E2E_PIDS="$E2E_PIDS $E2E_SERVICE_PID"
say "the service runs: vantis /svc (pid $E2E_SERVICE_PID)"
installed=0
if e2e_wait_for 120 e2e_item_state_is Complete; then
  installed=1
else
  say "the item did not complete within 120 s"
fi

e2e_run_vantis /status
say "vantis /status (exit status $E2E_STATUS):"
sed 's/^/  | /' "$E2E_OUTPUT"

e2e_run_vantis /set mode=ondemand
say "vantis /set mode=ondemand (exit status $E2E_STATUS):"
sed 's/^/  | /' "$E2E_OUTPUT"
unregistered=$E2E_STATUS
stopped=0
if e2e_wait_for 60 e2e_service_ended; then
  stopped=1
  e2e_forget_pid "$E2E_SERVICE_PID"
  say "vantis /svc (pid $E2E_SERVICE_PID) has ended"
else
  say "vantis /svc (pid $E2E_SERVICE_PID) still runs"
fi
# What the controller holds, read before the simulator stops.
item_state=$(e2e_rest_text "$E2E_QUEUE_ITEM" State)
item_result=$(e2e_rest_text "$E2E_QUEUE_ITEM" MessageId)
message_id=$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)
service_state=$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)
e2e_stop_sim
say "bxo-sim stopped"

say "what happened:"
say "  queue item 1:        State $item_state, Result.MessageId $item_result"
say "  settings MessageID:  $message_id"
say "  ServiceState:        $service_state"
e2e_fake_calls esxcli | grep -e 'component	apply' -e 'vib	install' | tr '\t' ' ' |
  while read -r call; do say "  esxcli call:         esxcli $call"; done
say "  mode changes:        autodeploy exit status $registered, ondemand exit status $unregistered"
say "the service's own log of the install ($SERVICE_LOG):"
service_log_lines | sed 's/^/  | /'
say "the path root is removed"

[ "$installed" = 1 ] && [ "$item_result" = Success ] && [ "$registered" = 0 ] && [ "$unregistered" = 0 ] &&
  [ "$stopped" = 1 ]
