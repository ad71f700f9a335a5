#!/bin/sh
# STAGE with the log folder full: the private copies of the trust anchors
# cannot be written there, and the console says so, naming the folder and
# the reason, instead of reporting a tampered update manager. Needs root
# for a private mount namespace and a small tmpfs; skipped where they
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

E2E_LOG_FOLDER=$VANTIS_ROOT/var/tmp/vantis

e2e_ready_to_stage

e2e_small_folder "$E2E_LOG_FOLDER" 256
e2e_fill_folder "$E2E_LOG_FOLDER"
e2e_run_vantis /stage
e2e_free_folder "$E2E_LOG_FOLDER"
e2e_assert_status 1
e2e_assert_output_has "Cannot prepare the signature check: Cannot write $E2E_LOG_FOLDER/verify/"
e2e_assert_output_has "No space left on device"
e2e_assert_output_lacks "Signature verification"
e2e_assert_eq "$(e2e_update_state)" StageFailed "the request state"

e2e_log "stage on a full log folder checks passed"
