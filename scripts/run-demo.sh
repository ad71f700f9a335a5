#!/bin/sh
# Installs the dependencies, builds what the demo runs (the program, the
# simulated controller with its client, the fake host tools and the shipped
# schemas and help text; no tests, benchmarks or fuzzers) and runs the
# program's main job against the simulated controller, all under a
# temporary path root.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target vantis bxo-sim bxo-simctl vantis_schemas vantis_doc
if [ -x scripts/demo.sh ]; then
  exec sh scripts/demo.sh build
fi
echo "run-demo: built build/src/vantis; scripts/demo.sh is missing or not executable, so there is no run to show."
