#!/bin/sh
# A STAGE cut short by a controller outage: from a chosen REST call of the
# run on, every call is answered HTTP 500 until STAGE ends. With the
# controller healthy again, the next STAGE leaves the controller and the
# host agreeing on the request state and its message (the local copy keeps
# the newest outcome and publishes it), and a new baseline then stages.

E2E_SOURCE=${VANTIS_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
# shellcheck source=lib/frame.sh
. "$E2E_SOURCE/tests/e2e/lib/frame.sh"
# shellcheck source=lib/outage.sh
. "$E2E_SOURCE/tests/e2e/lib/outage.sh"
e2e_outage_scenario stage "$0" "$@"
