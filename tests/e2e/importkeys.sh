#!/bin/sh
# IMPORTKEYS through the real program against bxo-sim, the fake rpm (its
# key ring a folder of the root, its --import reading the key blocks with
# gpg) and the host's tar: an administrator's folder holding a .tar.gz of
# two signing keys is unpacked, both keys are imported into the ring and
# their installed-key names appended to the record file of trusted key
# packages under the root; the same folder again imports nothing and
# records nothing twice; a folder that does not exist, or none at all, is
# refused with status 1 before anything is imported.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/secrets.sh
. "$E2E_SOURCE/tests/e2e/lib/secrets.sh"

RECORD=$VANTIS_ROOT/opt/vantis/.GPGimportkeys
RING=$VANTIS_ROOT/fake/rpm/keys
KEYS=$E2E_WORK/admin-keys
FIXTURES=$E2E_SOURCE/tests/app/fixtures/openpgp
# The installed-key names rpm gives the two keys ("gpg-pubkey-<id>-<creation time>").
NEW_NAMES="gpg-pubkey-0d6c1989-6b2fd218 gpg-pubkey-39df5968-6b2fd218"

e2e_start_sim
e2e_write_local_root OnDemand
# An installed program has its record file; the first read adds the
# maker's keys to it.
{ mkdir -p "$VANTIS_ROOT/opt/vantis" && : >"$RECORD"; } || e2e_fail "cannot make the record file"

mkdir -p "$KEYS" "$E2E_WORK/packing" || e2e_fail "cannot make the key folders"
cp "$FIXTURES/0D6C1989.pub" "$FIXTURES/39DF5968.pub" "$E2E_WORK/packing/" || e2e_fail "no key fixtures"
tar -czf "$KEYS/signing-keys.tar.gz" -C "$E2E_WORK/packing" 0D6C1989.pub 39DF5968.pub ||
  e2e_fail "cannot pack the keys"

# The record file's entries, one a line.
recorded() {
  tr ';' '\n' <"$RECORD" | sed '/^$/d'
}
imports() {
  e2e_fake_calls rpm | grep -c -- '^--import'
}

# ---- The archive unpacked, both keys imported and recorded ----
e2e_run_vantis -importkeys dir="$KEYS"
e2e_assert_status 0
e2e_assert_output_is "The Import of the public keys has been successfully done."
{ [ -f "$KEYS/0D6C1989.pub" ] && [ -f "$KEYS/39DF5968.pub" ]; } || e2e_fail "the archive was not unpacked"
for name in $NEW_NAMES; do
  [ -f "$RING/$name" ] || e2e_fail "$name is not in rpm's key ring"
  [ "$(recorded | grep -c -x -F "$name")" = 1 ] || {
    cat "$RECORD" >&2
    e2e_fail "$name is not recorded once"
  }
done
# The new names follow the maker's keys, each whole, with nothing around it.
e2e_assert_eq "$(recorded | tail -n 2 | tr '\n' ' ')" "$NEW_NAMES " "the last entries of the record file"
e2e_assert_eq "$(recorded | grep -c '^gpg-pubkey-[0-9a-f]\{8\}-[0-9a-f]\{8\}$')" "$(recorded | wc -l | tr -d ' ')" \
  "entries in the installed-key form"
e2e_assert_eq "$(imports)" 2 "rpm --import calls"
cp "$RECORD" "$E2E_WORK/record.first"

# ---- Again, the command word and key in other letter case: nothing new ----
e2e_run_vantis /IMPORTKEYS DIR="$KEYS"
e2e_assert_status 0
e2e_assert_output_is "The Import of the public keys has been successfully done."
grep -q "Found no new keys to import from the input set of public keys" "$VANTIS_ROOT"/var/tmp/vantis/vantis_*.log ||
  e2e_fail "the second import did not find the keys installed and recorded"
cmp -s "$RECORD" "$E2E_WORK/record.first" || e2e_fail "the second import changed the record file"
e2e_assert_eq "$(imports)" 2 "rpm --import calls after the second import"

# ---- Refused: a folder that does not exist, no folder ----
for line in "-importkeys dir=$E2E_WORK/no-such-folder" "/importkeys"; do
  # shellcheck disable=SC2086 # the words of the command line
  e2e_run_vantis $line
  e2e_assert_status 1
  e2e_assert_output_has "Command or parameter(s) is invalid or out-of-range."
  e2e_assert_output_lacks "successfully done"
done
e2e_assert_eq "$(imports)" 2 "rpm --import calls after the refusals"
cmp -s "$RECORD" "$E2E_WORK/record.first" || e2e_fail "a refused import changed the record file"

e2e_assert_no_secrets
e2e_log "importkeys: two keys imported and recorded once, refusals change nothing"
