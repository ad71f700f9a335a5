#!/bin/sh
# The program's main job against the simulated controller, in a temporary
# path root that is removed at the end: the controller's task queue holds
# one component install for this program, the host is set to autodeploy,
# the service installs the component through (the fake) esxcli, and the
# outcome is printed.
#
#   scripts/demo.sh BUILD_DIR
#
# Exit status 0 when the item was installed and the service stopped cleanly.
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

say "path root $VANTIS_ROOT (time scale $VANTIS_TIME_SCALE)"
e2e_start_sim
say "bxo-sim started"
e2e_seed_queued_install
say "queued on the controller: ApplyUpdate of RuntimeAgent.zip for RuntimeAgent ($E2E_QUEUE_ITEM)"
e2e_write_local_root autodeploy
say "host set to mode autodeploy"

e2e_start_service /svc
say "vantis /svc started (pid $E2E_SERVICE_PID)"
installed=0
if e2e_wait_for 120 e2e_item_state_is Complete; then
  installed=1
else
  say "the item did not complete within 120 s"
fi

e2e_run_vantis /status
say "vantis /status (exit status $E2E_STATUS):"
sed 's/^/  | /' "$E2E_OUTPUT"

e2e_stop_service
say "vantis /svc stopped by SIGUSR1 (exit status $E2E_SERVICE_STATUS)"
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
say "  service exit status: $E2E_SERVICE_STATUS"
say "the path root is removed"

[ "$installed" = 1 ] && [ "$item_result" = Success ] && [ "$E2E_SERVICE_STATUS" = 0 ]
