#!/bin/sh
# The service started while the data-set folder is full: it says why its
# store cannot be made, leaves no empty store file behind and installs
# nothing; once the space is freed, its next passes make the store and the
# data sets, install the queued component once and publish its state.
# Needs root for a private mount namespace and a small tmpfs; skipped
# where they cannot be had.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
# shellcheck source=lib/fullfs.sh
. "$E2E_SOURCE/tests/e2e/lib/fullfs.sh"
e2e_private_mounts "$@"
command -v sqlite3 >/dev/null 2>&1 || e2e_skip "sqlite3 is not installed"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

E2E_STORE=$E2E_CONFIG/vantis.pdb

service_log_count() {
  cat "$VANTIS_ROOT"/var/tmp/vantis/vantisservice_*.log 2>/dev/null | grep -c -F -- "$1"
}

# A pass has begun since the mark: at least that many pass starts logged.
passes_at_least() {
  [ "$(service_log_count 'Running automode')" -ge "$1" ]
}

# No store file, or one with content in it.
no_empty_store() {
  [ ! -e "$E2E_STORE" ] || [ -s "$E2E_STORE" ]
}

e2e_start_sim
e2e_seed_queued_install
e2e_write_local_root autodeploy
e2e_small_folder "$E2E_CONFIG" 256
e2e_fill_folder "$E2E_CONFIG"

e2e_start_service
# Two passes on the full folder: each one tries the store again.
e2e_wait_for 120 passes_at_least 2 || e2e_fail "the service ran no second pass"
[ "$(service_log_count 'Unable to initialise the store')" -ge 2 ] ||
  e2e_fail "the service did not say, pass after pass, that its store cannot be made"
# A pass that is trying again has the empty file open for a moment; what
# must not be is one that stays.
e2e_wait_for 60 no_empty_store || e2e_fail "an empty store file is left behind"
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" State)" Pending "the item while the folder is full"

freed_at=$(service_log_count 'Running automode')
e2e_free_folder "$E2E_CONFIG"
e2e_wait_for 120 e2e_item_state_is Complete || {
  e2e_rest_get "$E2E_QUEUE_ITEM" >&2
  e2e_fail "the item did not complete once the space was freed"
}
# The start-up's record is written once its store is made.
e2e_wait_for 120 test -s "$E2E_CONFIG/CVANTISBxoDetails.json" ||
  e2e_fail "the store and its record were not made once the space was freed"
# The pass that was running when the space came back, and the next one.
[ "$(service_log_count 'Running automode')" -le $((freed_at + 2)) ] ||
  e2e_fail "the recovery took more than two passes"
e2e_assert_eq "$(e2e_rest_text "$E2E_QUEUE_ITEM" MessageId)" Success "the item's result"
e2e_assert_eq "$(sqlite3 "$E2E_STORE" 'PRAGMA integrity_check')" ok "the store's integrity check"
[ "$(sqlite3 "$E2E_STORE" "SELECT count(*) FROM sqlite_master WHERE type = 'table'")" -gt 0 ] ||
  e2e_fail "the store holds no tables"
e2e_assert_eq "$(stat -c %a "$E2E_STORE")" 600 "the store's mode"
for e2e_data_set in CVANTISSettingsData CSystemInventory; do
  [ -s "$E2E_CONFIG/$e2e_data_set.json" ] || e2e_fail "$e2e_data_set.json was not made"
done
e2e_wait_for 60 eval '[ "$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)" = Running ]' ||
  e2e_fail "ServiceState is $(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState) on the controller"

e2e_stop_service
e2e_assert_eq "$E2E_SERVICE_STATUS" 0 "the service's exit status"
e2e_assert_eq "$(e2e_fake_calls esxcli | grep -c 'component	apply')" 1 "installs"

e2e_log "service on a full data-set folder checks passed"
