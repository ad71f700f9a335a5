#!/bin/sh
# RequireValidatedControllerCertificate in the channel trust settings, as
# an administrator meets it: without the controller's CA the secured channel
# is refused and the console says so, naming the CA files and the settings
# file instead of asking for credentials; with the CA installed the
# program works; a controller in a higher security mode that refuses the
# login still gets the credentials advice.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

REFUSED="The secured channel to Bxo was refused: the controller's certificate did not validate against \
/etc/bxo-ca.pem or /etc/bmc-ca.pem, and RequireValidatedControllerCertificate is set in \
/etc/config/vantis/bxolink.json. Install the controller's CA certificate as /etc/bxo-ca.pem, or set \
RequireValidatedControllerCertificate to false in /etc/config/vantis/bxolink.json"
CREDENTIALS="vantis -set bxousername=<username> bxopassword=<password>"

e2e_write_local_root OnDemand
printf '%s' '{"RequireValidatedControllerCertificate":true}' >"$E2E_CONFIG/bxolink.json"
chmod 0644 "$E2E_CONFIG/bxolink.json"

# The controller's certificate is signed by the simulator's own CA, which
# the host does not hold yet.
e2e_start_sim
e2e_run_vantis /status
e2e_log "/status without the CA -> $E2E_STATUS"
e2e_assert_output_has "$REFUSED"
e2e_assert_output_lacks "$CREDENTIALS"
e2e_assert_output_lacks "Communication to Bxo failed"

cp "$VANTIS_ROOT/bxo-sim/ca.pem" "$VANTIS_ROOT/etc/bxo-ca.pem" || e2e_fail "cannot install the CA"
e2e_run_vantis /status
e2e_log "/status with the CA -> $E2E_STATUS"
e2e_assert_status 0
e2e_assert_output_lacks "The secured channel to Bxo was refused"
e2e_assert_output_lacks "Registration failed"
e2e_rest_get "$E2E_ROOT_DATASET" >/dev/null || e2e_fail "no provider registered over the validated channel"

# The same CA, a controller that wants a login the host has not stored.
e2e_stop_sim
e2e_start_sim --security-state 4 --require-encryption
cp "$VANTIS_ROOT/bxo-sim/ca.pem" "$VANTIS_ROOT/etc/bxo-ca.pem" || e2e_fail "cannot install the CA"
e2e_run_vantis /status
e2e_log "/status in high security without credentials -> $E2E_STATUS"
e2e_assert_output_lacks "The secured channel to Bxo was refused"
e2e_assert_output_has "$CREDENTIALS"
e2e_log "trust refusal checks passed"
