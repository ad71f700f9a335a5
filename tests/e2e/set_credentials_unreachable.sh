#!/bin/sh
# SET of controller credentials tells a refused login from a controller that
# cannot be used: with the right credentials, a controller that answers every
# call with HTTP 500, or one that does not answer at all, gets only the
# communication failure (no word of the credentials), exit 1, and the stored
# credentials stay as they were; a wrong password gets the credentials text
# and exit 1.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

PASSWORD=Ri9ht-Pa55word
WRONG=Wr0ng-Pa55word
CREDENTIALS=$E2E_CONFIG/CVANTISBxoDetails.json
CREDENTIALS_TEXT="Bxo cannot be accessed with the username and password supplied."
FAILURE_TEXT="Communication to Bxo failed. If Bxo is configured in any of the higher security modes"

printf 'admin %s\n' "$PASSWORD" >"$E2E_WORK/users"
e2e_start_sim --security-state 4 --users "$E2E_WORK/users"
e2e_write_local_root OnDemand
e2e_run_vantis /set bxousername=admin bxopassword="$PASSWORD"
e2e_assert_status 0
e2e_assert_output_has "Successfully saved Bxo credentials."
cp "$CREDENTIALS" "$E2E_WORK/stored.json" || e2e_fail "no stored credentials"

# The right credentials against a controller that cannot be used.
unusable_controller() {
  e2e_run_vantis /set bxousername=admin bxopassword="$PASSWORD"
  e2e_assert_status 1
  e2e_assert_output_has "$FAILURE_TEXT"
  e2e_assert_output_lacks "$CREDENTIALS_TEXT"
  e2e_assert_output_lacks "Vantis needs credentials"
  e2e_assert_output_lacks "Successfully saved Bxo credentials"
  cmp -s "$CREDENTIALS" "$E2E_WORK/stored.json" || e2e_fail "$1: the stored credentials changed"
  [ "$(grep -c -F "Communication to Bxo failed." "$E2E_OUTPUT")" = 1 ] || {
    e2e_show_output
    e2e_fail "$1: the communication failure is not told once"
  }
}

e2e_simctl rest-status 500 count=1000000 >/dev/null || e2e_fail "cannot make the controller fail"
unusable_controller "HTTP 500"
e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot make the controller healthy"

e2e_stop_sim
unusable_controller "no controller"

# A login the controller refuses is the credentials' fault.
e2e_start_sim --security-state 4 --users "$E2E_WORK/users"
e2e_run_vantis /set bxousername=admin bxopassword="$WRONG"
e2e_assert_status 1
e2e_assert_output_has "$CREDENTIALS_TEXT"
e2e_assert_output_lacks "Successfully saved Bxo credentials"
cmp -s "$CREDENTIALS" "$E2E_WORK/stored.json" || e2e_fail "the refused password was stored"

e2e_assert_no_secrets "$PASSWORD" "$WRONG"
e2e_log "set credentials: a refused login and an unusable controller are told apart"
