#!/bin/sh
# DEPLOY whose results file cannot be written (its folder full): the
# install and its verification go through and the controller holds the
# outcome, but the console says which file could not be written and why,
# does not send the user to it, and the run ends with exit status 1. Needs
# root for a private mount namespace and a small tmpfs; skipped where they
# cannot be had.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
# shellcheck source=lib/fullfs.sh
. "$E2E_SOURCE/tests/e2e/lib/fullfs.sh"
e2e_private_mounts "$@"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/ready.sh
. "$E2E_SOURCE/tests/e2e/lib/ready.sh"

E2E_RESULTS_FOLDER=$VANTIS_ROOT/var/tmp/vantis/logs
E2E_RESULTS=$E2E_RESULTS_FOLDER/vantis_deploy_results.txt

e2e_ready_to_stage
e2e_run_vantis /stage
e2e_assert_status 0

e2e_small_folder "$E2E_RESULTS_FOLDER" 128
e2e_fill_folder "$E2E_RESULTS_FOLDER"
e2e_run_vantis /deploy
e2e_assert_status 1
e2e_assert_output_has "Cannot write $E2E_RESULTS: No space left on device"
e2e_assert_output_has "For more details use vantis -status command"
e2e_assert_output_lacks "review $E2E_RESULTS"
e2e_assert_output_has "Deployment successful"
[ ! -e "$E2E_RESULTS" ] || e2e_fail "a results file is left although it could not be written"
e2e_assert_eq "$(e2e_update_state)" Activated "the request state"

e2e_log "deploy with an unwritable results file checks passed"
