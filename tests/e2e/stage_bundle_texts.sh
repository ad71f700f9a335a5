#!/bin/sh
# Texts from a bundle and from the update manager's report have bounds. A
# bundle ISO whose bp000.xml carries a version of 1 MB is staged with the
# real program: the version is taken as unreadable (UriBaselineVersion
# "Unknown"), and no data set (local or on the controller), no write to the
# controller and no log entry holds it. The update manager's report names
# one component twice: the stage is "Staged", and the component is staged
# and counted once.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"

PASSWORD='Texts-e2e-Pa55'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host

sh "$E2E_SOURCE/sim/bundle/make-bundle.sh" "$E2E_WORK/bundle" >"$E2E_WORK/make-bundle.txt" 2>&1 || {
  cat "$E2E_WORK/make-bundle.txt" >&2
  e2e_fail "cannot make the bundle"
}
# A version of 1 MB, one letter repeated, so that any piece of it is found.
version=$(head -c 1048576 /dev/zero | tr '\0' Z)
printf '<bundle>\n  <version value="%s" revision="1"/>\n</bundle>\n' "$version" >"$E2E_WORK/bundle/packages/bp000.xml" ||
  e2e_fail "cannot write the bundle's XML file"
unset version
genisoimage -quiet -R -J -V KEDRO -o "$E2E_WORK/bundle.iso" "$E2E_WORK/bundle" || e2e_fail "cannot pack the ISO"
e2e_simctl media-put bundle.iso "@$E2E_WORK/bundle.iso" >/dev/null || e2e_fail "cannot give bxo-sim the ISO"

mkdir -p "$VANTIS_ROOT/fake/oskel" && printf '%s\n' '{"stage":{"needs_install":["bf100001.dcexe",
"nf200001.dcexe","nic_driver-1.2.0-1.x86_64.rpm","raid_driver-3.1.0-2.x86_64.rpm",
"nic_driver-1.2.0-1.x86_64.rpm","vendor_tool-1.0.0-1.x86_64.rpm"]}}' >"$VANTIS_ROOT/fake/oskel/scenario.json" ||
  e2e_fail "cannot write the update manager's scenario"

e2e_run_vantis /set bxousername=admin "bxopassword=$PASSWORD" "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_update_mode_unknown

e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_output_has "Staged 5 components to [$E2E_STAGING]"
e2e_assert_output_lacks "Staging failed"
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" UriBaselineVersion)" Unknown "the baseline version"
e2e_log_holds "ERROR.*bp000.xml holds a text longer than 1024 characters; it is not read" ||
  e2e_fail "no ERROR says why the version was not read"

# The duplicate staged and counted once.
[ -f "$E2E_STAGING/nic_driver-1.2.0-1.x86_64.rpm" ] || e2e_fail "the component named twice was not staged"
e2e_rest_get "$E2E_INVENTORY_DATASET" >"$E2E_WORK/inventory.json" || e2e_fail "no system inventory"
grep -q '"ComponentCount":5' "$E2E_WORK/inventory.json" || e2e_fail "the inventory does not count 5 components"
e2e_assert_eq "$(grep -o '"ComponentFileName":"nic_driver-1.2.0-1.x86_64.rpm"' "$E2E_WORK/inventory.json" | wc -l)" 1 \
  "inventory entries of the component named twice"

# No piece of the version longer than its bound anywhere it could land.
long='ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ'
long=$long$long$long$long$long
e2e_rest_get "$E2E_SETTINGS_DATASET" >"$E2E_WORK/settings.json" || e2e_fail "no settings data set"
e2e_simctl --out "$E2E_WORK/writes.jsonl" rest-writes "$E2E_SETTINGS_DATASET" >/dev/null ||
  e2e_fail "cannot read bxo-sim's writes"
e2e_simctl --out "$E2E_WORK/inventory-writes.jsonl" rest-writes "$E2E_INVENTORY_DATASET" >/dev/null ||
  e2e_fail "cannot read bxo-sim's writes"
for file in "$E2E_WORK/settings.json" "$E2E_WORK/inventory.json" "$E2E_WORK"/*writes.jsonl "$E2E_CONFIG"/*.json; do
  ! grep -q -F "$long" "$file" || e2e_fail "$file holds the long version"
done
! e2e_log_holds "$long" || e2e_fail "a log entry holds the long version"
e2e_log "a long version taken as unreadable, a component named twice staged once"
