#!/bin/sh
# The instance lock files as the real program meets them: a link or a folder
# in place of the on-demand lock file, or a folder in place of the service's,
# is named on the console with the reason and ends the run with status 1 (the
# link is not followed: what it names stays as it was); a lock that another
# process holds gets the text about another instance.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/lockholder.sh
. "$E2E_SOURCE/tests/e2e/lib/lockholder.sh"

command -v python3 >/dev/null 2>&1 || e2e_skip "python3 (the other lock holder) is not installed"
e2e_start_sim
e2e_write_local_root OnDemand
FOLDER=$VANTIS_ROOT$(cd "$(dirname "$E2E_VANTIS")/.." && pwd -P)
ONDEMAND=$FOLDER/ondemand.lock
SERVICE=$FOLDER/service.lock
ANOTHER="Another Instance of iVANTIS ondemand instance is running already"
mkdir -p "$FOLDER" || e2e_fail "cannot make $FOLDER"

refused_for() {
  e2e_run_vantis "$1"
  e2e_assert_status 1
  e2e_assert_output_has "Unable to use the lock file $2: $3"
  e2e_assert_output_lacks "Another Instance"
}

printf 'not a lock\n' >"$E2E_WORK/target"
ln -s "$E2E_WORK/target" "$ONDEMAND" || e2e_fail "cannot link $ONDEMAND"
refused_for /status "$ONDEMAND" "it is a symbolic link, which is not followed"
e2e_assert_eq "$(cat "$E2E_WORK/target")" "not a lock" "what the link names"
rm -f "$ONDEMAND"

mkdir "$ONDEMAND" || e2e_fail "cannot make $ONDEMAND a folder"
refused_for /status "$ONDEMAND" "it is a folder"
rmdir "$ONDEMAND"

mkdir "$SERVICE" || e2e_fail "cannot make $SERVICE a folder"
refused_for /svc "$SERVICE" "it is a folder"
rmdir "$SERVICE"

# Another process holds the lock with a record lock of its own.
e2e_hold_lock "$ONDEMAND"
holder=$E2E_LAST_PID
e2e_run_vantis /status
e2e_assert_status 1
e2e_assert_output_has "$ANOTHER"
e2e_assert_output_lacks "Unable to use the lock file"
e2e_stop_process "$holder"

e2e_run_vantis /status
e2e_assert_status 0
e2e_assert_output_lacks "$ANOTHER"
e2e_log "instance lock: unusable files named, another holder told apart"
