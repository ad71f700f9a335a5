#!/bin/sh
# VERIFY run as the real program against bxo-sim and the fake esxcli, for an
# update that waits for its restart: without a restart since the deploy it
# verifies nothing and says so (status 1, state unchanged); "force" marks
# the request activated (status 0); after that a further VERIFY is refused
# as already performed, not as one in progress. In the "Activating" that an
# activation leaves for its reboot, VERIFY gives no advice to activate,
# which the activation would refuse, and the state stays.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
# The first command registers the program's provider on the controller.
e2e_run_vantis /clearstaging
e2e_assert_status 0

e2e_rest_edit "$E2E_SETTINGS_DATASET" \
  's/"RequestStatus":"[^"]*"/"RequestStatus":"InstalledPendingReboot"/' \
  's/"EnableBxoQueuedUpdates":true/"EnableBxoQueuedUpdates":false/'

# ---- No restart known since the deploy: nothing verified ----
e2e_run_vantis /verify
e2e_assert_status 1
e2e_assert_output_has "Requires reboot to activate some of the components. Use -activate command to reboot"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" InstalledPendingReboot "the request state"

# ---- An activation's "Activating": no advice that ACTIVATE refuses ----
e2e_rest_edit "$E2E_SETTINGS_DATASET" 's/"RequestStatus":"[^"]*"/"RequestStatus":"Activating"/'
e2e_run_vantis /verify
e2e_assert_status 1
e2e_assert_output_has "Requires reboot to activate some of the components."
e2e_assert_output_lacks "Use -activate command to reboot"
e2e_assert_output_lacks "was cut short"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" Activating "the request state"
e2e_run_vantis /activate
e2e_assert_status 1
e2e_assert_output_has "Current deploy status is Activating. Activation cannot be performed."

# ---- Forced: activated without any check ----
e2e_run_vantis /verify force
e2e_assert_status 0
e2e_assert_output_has "Force Verification successful"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" RequestStatus)" Activated "the request state"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" Verify)" noVerify "the Verify word"

# ---- Once more: done, not in progress ----
e2e_run_vantis /verify
e2e_assert_status 1
e2e_assert_output_has "Verify command is not allowed as verification is already performed"

e2e_log "verify checks passed"
