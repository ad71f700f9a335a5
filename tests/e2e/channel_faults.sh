#!/bin/sh
# One channel fault at one REST transfer never disables the service: with
# bxo-sim answering every request but one reply spoilt (a foreign reply
# before the right one, four replies lost, a bad tag, a corrupt reply, an
# access refusal, the channel closed), the service installs the queued item
# within two passes in the same process: one install, the item Complete and
# the settings' MessageID BxoQueuedUpdateCompleted. A table over the fault
# kinds and the transfers of the service's start and of its queue pass; each
# row runs in a root, simulator and program copy of its own, so rows run
# side by side (E2E_ROW_JOBS at a time, 4 by default); E2E_ROWS="drop 4,tag 9"
# runs only the rows given.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/channelfault.sh
. "$E2E_SOURCE/tests/e2e/lib/channelfault.sh"

# The passes the service has begun (the one at its start included).
passes_begun() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/*.log 2>/dev/null | grep -c "Running automode"
}

installed_or_third_pass() {
  e2e_item_state_is Complete || [ "$(passes_begun)" -gt 2 ]
}

settings_done() {
  [ "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" = BxoQueuedUpdateCompleted ]
}

# One row: the fault of the kind at the transfer given, counted from the
# service's start.
service_row() {
  e2e_private_build
  e2e_start_sim
  e2e_seed_queued_install
  e2e_write_local_root autodeploy
  e2e_channel_fault "$1" "$2"
  e2e_start_service
  e2e_wait_for 240 installed_or_third_pass || e2e_fail "$1 at $2: no install and no third pass within 240 s"
  e2e_wait_for 60 e2e_channel_fault_spent || e2e_fail "$1 at $2: the run made fewer transfers"
  e2e_item_state_is Complete || {
    grep -h "Error value from Transaction" "$VANTIS_ROOT"/var/tmp/vantis/*.log | tail -n 3 >&2
    e2e_fail "$1 at $2: the item is $(e2e_rest_text "$E2E_QUEUE_ITEM" State) after two passes"
  }
  e2e_wait_for 60 settings_done || e2e_fail "$1 at $2: MessageID is $(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)"
  e2e_alive "$E2E_SERVICE_PID" || e2e_fail "$1 at $2: the service ended"
  e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c 'component	apply')" 1 "$1 at $2: installs"
  e2e_stop_service
  e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "$1 at $2: the service's exit status"
}

if [ "${1:-}" = row ]; then
  service_row "$2" "$3"
  exit 0
fi

# ---- The table: fault kind and transfer ----
# Every transfer of the start for the kinds that can put a secured channel's
# keys out of step; a sample for the others; transfers of the queue pass for all (the
# start registers in its first 40 or so transfers, the queue pass follows).
rows=$E2E_WORK/rows
: >"$rows"
for at in $(seq 1 25); do
  printf 'sequence %s\ndrop %s\n' "$at" "$at" >>"$rows"
done
for kind in tag corrupt denied close; do
  for at in 1 9 17; do printf '%s %s\n' "$kind" "$at" >>"$rows"; done
done
for kind in sequence drop tag corrupt denied close; do
  for at in 45 60 75; do printf '%s %s\n' "$kind" "$at" >>"$rows"; done
done
[ -z "${E2E_ROWS:-}" ] || printf '%s\n' "$E2E_ROWS" | tr ',' '\n' >"$rows"

e2e_run_rows "$0" "$rows"
e2e_log "channel fault table passed ($(wc -l <"$rows") rows)"
