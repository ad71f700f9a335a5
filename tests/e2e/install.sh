#!/bin/sh
# The install as an administrator runs it: "cmake --install" of the build
# into the root (as DESTDIR) lays out /opt/vantis with the program, its
# scripts, schemas and help text, each with its mode; the installed program
# then answers /help from its own ../doc and /status from its own
# ../schemas against bxo-sim.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

PREFIX=/opt/vantis
INSTALLED=$VANTIS_ROOT$PREFIX
LISTING=$E2E_WORK/install.out
# No --prefix: the build's own default must be the host layout.
DESTDIR=$VANTIS_ROOT cmake --install "$VANTIS_BINARY_DIR" >"$LISTING" 2>&1 || {
  cat "$LISTING" >&2
  e2e_fail "cmake --install failed"
}
grep -F -q -- "Installing: $INSTALLED/bin/vantis" "$LISTING" || {
  cat "$LISTING" >&2
  e2e_fail "the install does not list $PREFIX/bin/vantis (is the build's install prefix $PREFIX?)"
}

# Each installed file with its mode.
while read -r file mode; do
  [ -f "$INSTALLED/$file" ] || e2e_fail "not installed: $PREFIX/$file"
  e2e_assert_eq "$(stat -c %a "$INSTALLED/$file")" "$mode" "mode of $PREFIX/$file"
done <<'FILES'
bin/vantis 755
bin/gatherlogs.sh 755
scripts/vantisd 755
scripts/vantis.service 644
doc/OnDemandHelp.txt 644
schemas/VANTIS_Serak10.json 644
schemas/VANTISTasksettings.json 644
schemas/VANTISRegistryEN_Redfish.json 644
schemas/VANTISRegistryEN_Redfish_zipped.json.gz 644
schemas/VANTISSchema_Redfish_zipped.json.gz 644
FILES
cmp -s "$INSTALLED/doc/OnDemandHelp.txt" "$E2E_SOURCE/doc/OnDemandHelp.txt" ||
  e2e_fail "the installed help text is not the shipped one"

e2e_start_sim
E2E_VANTIS=$INSTALLED/bin/vantis
e2e_run_vantis /help
e2e_log "installed vantis /help -> $E2E_STATUS"
e2e_assert_status 0
e2e_assert_output_has "Usage: vantis /COMMAND [parameter[=value] ...]"
e2e_assert_output_has "Exit status: 0 when the command succeeded, 1 otherwise."
e2e_assert_output_lacks "Failed to read"

# An on-demand host: the provider is registered with the installed schemas.
e2e_write_local_root OnDemand
e2e_run_vantis /status
e2e_log "installed vantis /status -> $E2E_STATUS"
e2e_assert_status 0
e2e_assert_output_has "Mode of Operation"
e2e_assert_output_lacks "Registration failed"
e2e_rest_get "$E2E_ROOT_DATASET" >/dev/null || e2e_fail "the installed program registered no provider"
e2e_log "install checks passed"
