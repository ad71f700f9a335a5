#!/bin/sh
# A bundle's links do not lead the stage out of it. The bundle ISO (Rock
# Ridge keeps links as links) holds a package that links to a 0644 file in
# a 0700 host folder, a configuration folder that links to that host
# folder, and a link to "/" inside a component's configuration folder. Each
# STAGE with the real program ends (no walk of the host's file system),
# stages no byte of the host's files and names the refused entries in
# ERRORs. Where the update manager names the linked package as applicable,
# the stage fails with a clear result ("Staging failed ..."); where it
# names only the bundle's own components, the rest of the bundle stages.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"
# shellcheck source=lib/update.sh
. "$E2E_SOURCE/tests/e2e/lib/update.sh"
# shellcheck source=lib/kill.sh
. "$E2E_SOURCE/tests/e2e/lib/kill.sh"

PASSWORD='Links-e2e-Pa55'
HOST_BYTES='host-only-bytes-7c1e'
e2e_update_start_secured_sim "$PASSWORD"
e2e_update_host

# The host's private folder, as root keeps it.
host=$VANTIS_ROOT/hostside/private
mkdir -p "$host" && printf '%s\n' "$HOST_BYTES" >"$host/secret.rpm" && printf '%s\n' "$HOST_BYTES" >"$host/key" ||
  e2e_fail "cannot lay out the host's files"
chmod 0644 "$host/secret.rpm" "$host/key" && chmod 0700 "$host" || e2e_fail "cannot close the host folder"

sh "$E2E_SOURCE/sim/bundle/make-bundle.sh" "$E2E_WORK/bundle" >"$E2E_WORK/make-bundle.txt" 2>&1 || {
  cat "$E2E_WORK/make-bundle.txt" >&2
  e2e_fail "cannot make the bundle"
}
packages=$E2E_WORK/bundle/packages
[ -d "$packages/bf100001_conf" ] || e2e_fail "the bundle has no bf100001_conf folder"
ln -s "$host/secret.rpm" "$packages/expose-1.0-1.x86_64.rpm" &&
  ln -s "$host" "$packages/evil_conf" &&
  ln -s / "$packages/bf100001_conf/rootlink" || e2e_fail "cannot make the bundle's links"
genisoimage -quiet -R -J -V KEDRO -o "$E2E_WORK/bundle.iso" "$E2E_WORK/bundle" || e2e_fail "cannot pack the ISO"
e2e_simctl media-put bundle.iso "@$E2E_WORK/bundle.iso" >/dev/null || e2e_fail "cannot give bxo-sim the ISO"

e2e_run_vantis /set bxousername=admin "bxopassword=$PASSWORD" "baselineuri=$E2E_BASELINE_URI"
e2e_assert_status 0
e2e_update_mode_unknown

# No staged file holds the host's bytes, and no staged entry is a link.
staging_is_clean() {
  if grep -r -l -F "$HOST_BYTES" "$E2E_STAGING" >"$E2E_WORK/leaked.txt" 2>/dev/null; then
    e2e_fail "staged files hold the host's bytes: $(cat "$E2E_WORK/leaked.txt")"
  fi
  links=$(find "$E2E_STAGING" -type l -print)
  [ -z "$links" ] || e2e_fail "staged links: $links"
  [ ! -e "$E2E_STAGING/evil_conf" ] || e2e_fail "the linked host folder was staged"
  [ ! -e "$E2E_STAGING/expose-1.0-1.x86_64.rpm" ] || e2e_fail "the linked host file was staged"
}

refusal_logged() {
  e2e_log_holds "ERROR.*The bundle entry .*/packages/$1 is not used: it leads outside the bundle" ||
    e2e_fail "no ERROR names the refused entry $1"
}

# ---- The update manager names every package of the bundle: a clear failure ----
e2e_run_vantis /stage
e2e_assert_status 1
e2e_assert_output_has "Staging failed expose-1.0-1.x86_64.rpm"
e2e_assert_eq "$(e2e_update_state)" StageFailed "the request state after the refused package"
e2e_assert_eq "$(e2e_rest_text "$E2E_SETTINGS_DATASET" MessageID)" FileCopyError \
  "the message of the refused package"
staging_is_clean
for entry in expose-1.0-1.x86_64.rpm evil_conf bf100001_conf/rootlink; do
  refusal_logged "$entry"
done

# ---- It names only the bundle's own components: the rest stages ----
e2e_kill_baseline_again
e2e_kill_oskel_scenario '{"stage":{"needs_install":["bf100001.dcexe","nf200001.dcexe",
"nic_driver-1.2.0-1.x86_64.rpm","raid_driver-3.1.0-2.x86_64.rpm","vendor_tool-1.0.0-1.x86_64.rpm"]}}'
e2e_run_vantis /stage
e2e_assert_status 0
e2e_assert_output_has "Staged 5 components to [$E2E_STAGING]"
e2e_assert_eq "$(e2e_update_state)" Staged "the request state after STAGE"
[ -f "$E2E_STAGING/bf100001_conf/$(ls "$packages/bf100001_conf" | grep -v rootlink | head -n 1)" ] ||
  e2e_fail "the component's configuration folder was not staged"
[ ! -e "$E2E_STAGING/bf100001_conf/rootlink" ] || e2e_fail "the link to / was staged"
staging_is_clean
e2e_log "links out of the bundle refused, the rest staged"
