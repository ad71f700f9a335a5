#!/bin/sh
# STATUS of an update on demand, run as the real program against bxo-sim,
# the fake host tools and the stand-in update manager: after STAGE (the
# staging view of the inventory) and after DEPLOY (the deploy results), the
# whole report equals its golden file in tests/e2e/golden/ byte for byte,
# the blanks that pad a value to its column included, with the path root
# written as ROOT and date-times as TIME. The report is the same with the
# controller's queue unreadable as the program found it for the commands.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

GOLDEN=$E2E_SOURCE/tests/e2e/golden

# STATUS exits 0 and prints exactly the golden file given.
status_is() {
  e2e_run_vantis /status
  e2e_assert_status 0
  e2e_update_normalized "$E2E_OUTPUT" >"$E2E_WORK/$1"
  cmp -s "$GOLDEN/$1" "$E2E_WORK/$1" || {
    diff -u "$GOLDEN/$1" "$E2E_WORK/$1" | cat -A | head -n 60 >&2
    e2e_fail "STATUS differs from $1 (the report as printed: $E2E_WORK/$1)"
  }
}

e2e_start_sim
e2e_update_host
e2e_update_bundle
e2e_run_vantis /set "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_update_mode_unknown

e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
status_is status_staged.txt

e2e_run_vantis /deploy
e2e_assert_status 0
e2e_assert_eq "$(e2e_update_state)" Activated "the request state after DEPLOY"
status_is status_deployed.txt

e2e_assert_no_secrets
e2e_log "status reports passed"
