#!/bin/sh
# ADDCERTIFICATE and CLEARCERTIFICATE of the real program against a
# controller of generation 5 that trusts a client CA: the key path and
# its password answered on standard input, the login stored with the key
# password encrypted, then cleared; no password reaches a log.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup

PKI=$E2E_WORK/pki
KEY_PASSWORD='Key-e2e-Pa55word'
mkdir -p "$PKI"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout "$PKI/ca.key" \
  -out "$PKI/ca.pem" -days 2 -subj "/CN=Vantis e2e ca" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  >/dev/null 2>&1 || e2e_fail "no test CA"
printf 'extendedKeyUsage=clientAuth\n' >"$PKI/client.ext"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-384 -keyout "$PKI/c.key" -out "$PKI/c.csr" \
  -subj /CN=vantis -passout "pass:$KEY_PASSWORD" >/dev/null 2>&1 || e2e_fail "no client request"
openssl x509 -req -in "$PKI/c.csr" -CA "$PKI/ca.pem" -CAkey "$PKI/ca.key" -CAcreateserial \
  -out "$PKI/c.pem" -days 2 -extfile "$PKI/client.ext" >/dev/null 2>&1 || e2e_fail "no client certificate"

e2e_start_sim --generation 5 --firmware 2.10 --client-ca "$PKI/ca.pem"

RECORD=$VANTIS_ROOT/etc/config/vantis/CVANTISBxoDetails.json
KEY_FILE=$VANTIS_ROOT/etc/config/vantis/vantis_aes

# The key path, the password question, the key password.
E2E_INPUT=$(printf '%s\n%s\n%s' "$PKI/c.key" "yes" "$KEY_PASSWORD")
e2e_simctl journal-clear >/dev/null || e2e_fail "journal not cleared"
e2e_run_vantis /addcertificate "$PKI/c.pem"
e2e_log "/addcertificate -> $E2E_STATUS"
e2e_assert_status 0
e2e_assert_output_has "Enter private key path :"
e2e_assert_output_has "Enter private key password :"
e2e_assert_output_has "Successfully connected to Bxo. Use the command vantis -clearcertificate to clear stored Bxo certificate."
e2e_assert_output_lacks "$KEY_PASSWORD"
# The controller took the certificate login.
e2e_journal | grep '"command":330,' | grep -q '"status":0,' ||
  e2e_fail "no accepted certificate login"
grep -F -q "\"certificatepath\":\"$PKI/c.pem\"" "$RECORD" || e2e_fail "the certificate path is not stored"
grep -F -q "$KEY_PASSWORD" "$RECORD" && e2e_fail "the key password is stored in the clear"
e2e_assert_eq "$(stat -c %a "$KEY_FILE")" 600 "mode of the key file"

e2e_run_vantis /clearcertificate
e2e_log "/clearcertificate -> $E2E_STATUS"
e2e_assert_status 0
e2e_assert_output_has "Removed Bxo certificate details from database."
grep -F -q '"certificatepath":""' "$RECORD" || e2e_fail "the certificate path is still stored"

# The key password in no log of the program nor of the controller.
if grep -r -F -q -- "$KEY_PASSWORD" "$VANTIS_ROOT/var/tmp/vantis" "$VANTIS_ROOT/var/log" "$E2E_WORK"/*.log \
  2>/dev/null; then
  e2e_fail "the key password is in a log"
fi
e2e_log "certificate checks passed"
