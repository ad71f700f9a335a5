#!/bin/sh
# DEPLOYFINISH and ISSELFUPDATE run as the real program against bxo-sim:
# after the program's own reinstall, the finish imports the settings saved
# before it and removes the saved file and the recovery marker (status 0);
# without the marker it does nothing more and ends with status 1; the
# self-update query prints "no" or "yes" and ends with status 1 either way.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

# An on-demand host: no service to register again on every command.
e2e_write_local_root OnDemand
e2e_start_sim
# The first command registers the program's provider on the controller.
e2e_run_vantis /clearstaging
e2e_assert_status 0

INSTALLED=$VANTIS_ROOT/usr/local/vantis
MARKER=$INSTALLED/vantis_recovery.dat
BACKUP=$INSTALLED/vantis_cfg_bkp.dat
mkdir -p "$INSTALLED" || e2e_fail "cannot make $INSTALLED"

polling_interval() {
  e2e_rest_get "$E2E_ROOT_DATASET" | grep -o '"PollingIntervalInMinutes":[0-9]*' | head -n 1 | sed 's/.*://'
}

# ---- After the reinstall: the saved settings come back ----
: >"$MARKER"
printf '# saved before the reinstall\n[<POLLINGINTERVALINMINUTES>]\n45\n' >"$BACKUP"
[ "$(polling_interval)" != 45 ] || e2e_fail "the interval is 45 before the finish"
e2e_run_vantis /deployfinish vantisreturncode=1
e2e_assert_status 0
e2e_assert_eq "$(polling_interval)" 45 "the interval on the controller"
[ ! -e "$BACKUP" ] || e2e_fail "the imported settings file is still there"
[ ! -e "$MARKER" ] || e2e_fail "the recovery marker is still there"

# ---- No marker: nothing pending, status 1 ----
e2e_run_vantis /deployfinish
e2e_assert_status 1
e2e_assert_output_lacks "is not available in this build"

# ---- The self-update query ----
e2e_run_vantis /isselfupdate
e2e_assert_status 1
e2e_assert_output_is "no"
e2e_rest_edit "$E2E_ROOT_DATASET" 's/"IsSelfUpdate":false/"IsSelfUpdate":true/'
e2e_run_vantis /isselfupdate
e2e_assert_status 1
e2e_assert_output_is "yes"

e2e_log "deployfinish checks passed"
