#!/bin/sh
# CONFIGURE in the offline environment (MARRIK=1): the stage run copies the
# signature files from the virtual floppy that the task names, the apply run
# joins the BIOS program's chunks from the BLOB store, verifies the archive
# against the staged key with gpg, runs it with python and records the task
# "Activated" on the controller. Without MARRIK the command is refused.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

TASKS=/redfish/v1/systems/1/qorvavantis/tasksettings/

# The program runs "python" by name; where only python3 exists, a link
# of this scenario's own provides it.
if ! command -v python >/dev/null 2>&1; then
  mkdir -p "$E2E_WORK/bin" && ln -s "$(command -v python3)" "$E2E_WORK/bin/python" ||
    e2e_fail "cannot provide python"
  PATH=$E2E_WORK/bin:$PATH
  export PATH
fi

# ---- The infrastructure manager's side: a signed archive and its key ----
keys=$E2E_WORK/gnupg
mkdir -p "$keys" && chmod 700 "$keys" || e2e_fail "cannot make the key folder"
gpg --homedir "$keys" --batch --passphrase '' --quick-gen-key "Configure E2E <e2e@example.com>" \
  ed25519 sign never >/dev/null 2>&1 || e2e_fail "cannot make the signing key"
gpg --homedir "$keys" --batch --armor --export >"$E2E_WORK/signer.pub" || e2e_fail "cannot export the key"
archive=$E2E_WORK/biosActuatorZIP
python3 - "$archive" <<'EOF' || e2e_fail "cannot make the archive"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('__main__.py', 'import sys\nprint("BIOS settings applied")\nsys.exit(0)\n')
    z.writestr('filler.bin', bytes(range(256)) * 4)
EOF
gpg --homedir "$keys" --batch --detach-sign -o "$E2E_WORK/biosActuatorZIP.sig" "$archive" ||
  e2e_fail "cannot sign the archive"
gpgconf --homedir "$keys" --kill gpg-agent >/dev/null 2>&1

e2e_start_sim
# The first command registers the program's provider and its task settings.
e2e_run_vantis /clearstaging
e2e_assert_status 0

# The archive in three chunks, the floppy image with the signature files,
# and the task that names both.
size=$(wc -c <"$archive")
piece=$((size / 3 + 1))
split -b "$piece" -a 1 -d "$archive" "$E2E_WORK/chunk."
n=1
for chunk in "$E2E_WORK"/chunk.*; do
  e2e_simctl blob-put tmp "biosActuatorZIP$n" "@$chunk" >/dev/null || e2e_fail "cannot seed chunk $n"
  n=$((n + 1))
done
e2e_simctl media-put keys.img/biosActuatorZIP.sig "@$E2E_WORK/biosActuatorZIP.sig" >/dev/null ||
  e2e_fail "cannot seed the floppy"
e2e_simctl media-put keys.img/signer.pub "@$E2E_WORK/signer.pub" >/dev/null || e2e_fail "cannot seed the floppy"
e2e_seed "$TASKS" '{"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"BIOS","Order":1,'\
'"ProgramName":"/tmp/biosActuatorZIP","SourceUri":"http://depot.example/keys.img"},'\
'"TaskResults":{"TaskState":"Pending","MessageID":""}}}]}'

# ---- Refused outside the offline environment ----
e2e_run_vantis /configure options=bios
e2e_assert_status 1
e2e_assert_output_has "Configure Command, Mode is recognised as Online. Will not continue"
e2e_assert_eq "$(e2e_rest_text "$TASKS" TaskState)" Pending "the task after the refusal"

# ---- Stage: the floppy is inserted, its files copied, and ejected ----
MARRIK=1 e2e_run_vantis /configure options=bios stage
e2e_assert_status 0
signatures=$VANTIS_ROOT/opt/vantis/signature_files
[ -f "$signatures/biosActuatorZIP.sig" ] && [ -f "$signatures/signer.pub" ] ||
  e2e_fail "the signature files were not staged"
case $(e2e_rest_get /redfish/v1/Managers/1/VirtualMedia/2/) in
  *'"Inserted":true'*) e2e_fail "the floppy is still inserted" ;;
esac

# ---- Apply: joined, verified, run and recorded ----
MARRIK=1 e2e_run_vantis /configure options=bios
e2e_assert_status 0
e2e_assert_eq "$(e2e_rest_text "$TASKS" TaskState)" Activated "the task's state"
e2e_assert_eq "$(e2e_rest_text "$TASKS" MessageID)" Success "the task's message"

e2e_log "configure checks passed"
