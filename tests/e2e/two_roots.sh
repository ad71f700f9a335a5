#!/bin/sh
# Two runs of one build under two path roots never share what the program
# writes beside its executable: a registration cut short under the first
# root leaves its recovery file below that root (not beside the build's
# executable), a run under a second root, with a controller of its own,
# never reads it, and the next run under the first root recovers from it.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
e2e_setup
# shellcheck source=lib/queue.sh
. "$E2E_SOURCE/tests/e2e/lib/queue.sh"

BUILD=$(cd "$(dirname "$E2E_VANTIS")/.." && pwd -P)
SEQUENCE=schemas/VANTISRegisterSequence.json
[ ! -e "$BUILD/$SEQUENCE" ] || e2e_fail "a recovery file lies beside the build's executable before the run"

# The first PUT of the root data set fails, and so do the reads with which
# the registration would be undone; the message registry cannot be stored,
# so that the recovery from the file fails too and the file stays.
REGISTRY=/redfish/v1/registrystore/registries/en/vantisreg.v2_9_0.vantisreg/
e2e_start_sim
e2e_write_local_root OnDemand
e2e_simctl rest-status 500 count=3 method=PUT path="$E2E_ROOT_DATASET" >/dev/null &&
  e2e_simctl rest-status 500 after=1 count=9 method=GET path=/redfish/v1/Providers/ >/dev/null &&
  e2e_simctl rest-status 500 count=1000000 method=PUT path="$REGISTRY" >/dev/null ||
  e2e_fail "cannot make the registration fail"
e2e_run_vantis /status
e2e_log_holds "Recovery file $VANTIS_ROOT$BUILD/$SEQUENCE is created" || {
  e2e_show_output
  e2e_fail "the cut registration left no recovery file below the root"
}
[ -f "$VANTIS_ROOT$BUILD/$SEQUENCE" ] || e2e_fail "no recovery file at $VANTIS_ROOT$BUILD/$SEQUENCE"
[ ! -e "$BUILD/$SEQUENCE" ] || e2e_fail "the recovery file was written beside the build's executable"
e2e_simctl rest-faults-clear >/dev/null || e2e_fail "cannot make the controller healthy"

# A second root inside the first (so that the frame removes it), with its
# own controller.
OTHER=$E2E_WORK/b
mkdir -p "$OTHER/var/run" "$OTHER/fake" || e2e_fail "cannot make $OTHER"
e2e_background "$E2E_WORK/bxo-sim-b.log" "$E2E_SIM_BIN/bxo-sim" --root "$OTHER"
other_sim=$E2E_LAST_PID
other_ready() { [ "$(cat "$OTHER/bxo-sim/ready" 2>/dev/null)" = "$other_sim" ]; }
e2e_wait_for 60 other_ready || e2e_fail "the second bxo-sim did not get ready"
VANTIS_ROOT=$OTHER
e2e_run_vantis /status
VANTIS_ROOT=$E2E_ROOT
e2e_assert_status 0
if grep -q -i "recovery file" "$OTHER"/var/tmp/vantis/vantis_*.log; then
  e2e_fail "the run under the second root saw a recovery file"
fi
[ ! -e "$OTHER$BUILD/$SEQUENCE" ] || e2e_fail "the run under the second root made a recovery file"
[ -f "$VANTIS_ROOT$BUILD/$SEQUENCE" ] || e2e_fail "the run under the second root took the first root's file"
e2e_stop_process "$other_sim"

# The first root's next run recovers from its own file.
e2e_run_vantis /status
e2e_assert_status 0
e2e_log_holds "VANTIS recovery file $VANTIS_ROOT$BUILD/$SEQUENCE exists" || e2e_fail "the first root's file was not read"
[ ! -e "$VANTIS_ROOT$BUILD/$SEQUENCE" ] || e2e_fail "the recovery file is still there after the recovery"
e2e_log "two roots: the recovery file stays with its root"
