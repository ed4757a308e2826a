# Sourced by every step of scripts/test.d: strict mode, and the defaults that a whole run
# (scripts/test.sh) gives each step, so that a step also runs on its own.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
: "${JOBS:=$(nproc)}"
# Most test cases spend their time waiting for emulated drives and the flash's own pause,
# not computing, so more of them run at once than there are cores.
: "${TEST_JOBS:=$((JOBS * 4))}"
export ODFLASH_ROOT JOBS TEST_JOBS
cd "$ODFLASH_ROOT"
