#!/usr/bin/env bash
# Runs one scenario of one engine, as a process of its own that run.sh puts
# under a time limit: scenario.sh ENGINE_FILE ENGINE_ENV SCENARIO RESULT_FILE
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$1"
source "$2"
# After the engine's settings: the scenarios read theirs (E_BIG ...) as they load.
source "$here/scenarios.sh"
RESULT_FILE=$4
"$3"
