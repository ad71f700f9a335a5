#!/bin/sh
# The service's queue pass with its log folder full: the installer's output
# cannot be copied there (nor can the service log), yet the component is
# installed once and the item's result is the installer's own, with its
# output in the item's result log. Needs root for a private mount namespace
# and a small tmpfs; skipped where they cannot be had.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
# shellcheck source=lib/fullfs.sh
. "$E2E_SOURCE/tests/e2e/lib/fullfs.sh"
e2e_private_mounts "$@"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

E2E_LOG_FOLDER=$VANTIS_ROOT/var/tmp/vantis

e2e_start_sim
e2e_seed_queued_install
e2e_write_local_root autodeploy
e2e_small_folder "$E2E_LOG_FOLDER" 256
e2e_fill_folder "$E2E_LOG_FOLDER"

e2e_start_service
e2e_wait_for 120 e2e_item_state_is Complete || {
  e2e_rest_get "$E2E_QUEUE_ITEM" >&2
  e2e_fail "the item did not complete"
}
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" MessageId)" Success "the item's result"
e2e_rest_get "$E2E_QUEUE_ITEM" | grep -q 'Return Code : 0' ||
  e2e_fail "the item's result log does not hold the installer's return code"
e2e_rest_get "$E2E_QUEUE_ITEM" | grep -q 'Operation finished successfully' ||
  e2e_fail "the item's result log lacks the installer's output"
# The copy of the output could not be written: the result did not come from it.
[ ! -s "$E2E_LOG_FOLDER/drv.log" ] || e2e_fail "the log folder was not full after all"
e2e_stop_service
e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c 'component	apply')" 1 "installs"

e2e_log "queue pass on a full log folder checks passed"
