#!/bin/sh
# STOP on an on-demand host with no service: the refusal alone, status 1; no
# word that a stop was accepted, and the service state stays as it was.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

e2e_start_sim
e2e_write_local_root OnDemand
e2e_run_vantis /stop
e2e_assert_status 1
e2e_assert_output_has "This operation is not allowed as the mode is onDemand"
e2e_assert_output_lacks "accepted the stop request"
e2e_assert_output_lacks "stopped successfully"
e2e_assert_eq "$(e2e_rest_text "$E2E_ROOT_DATASET" ServiceState)" Disabled "ServiceState on the controller"
e2e_log "stop on demand: only the refusal"
