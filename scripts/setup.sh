#!/usr/bin/env bash
# Installs the build and test dependencies on a Debian machine.
# Idempotent and silent when everything is already there; the package lists
# are refreshed only when something has to be installed.
set -euo pipefail

# Extra package names given as arguments are installed too (the test script
# asks for the sanitizer, fuzzing and valgrind tools this way).
# nlohmann-json3-dev writes the -json file; librsvg2-bin renders the -svg
# chart in the tests.
PACKAGES=(cmake g++ make libgtest-dev liblodepng-dev nlohmann-json3-dev librsvg2-bin "$@")

missing=()
for pkg in "${PACKAGES[@]}"; do
    # dpkg -s also knows removed packages whose configuration remains, so the
    # status line has to say "install ok installed".
    status=$(dpkg -s "$pkg" 2>/dev/null || true)
    if [[ $'\n'"$status"$'\n' != *$'\nStatus: install ok installed\n'* ]]; then
        missing+=("$pkg")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: missing packages: ${missing[*]}" >&2
    echo "setup.sh: run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

echo "setup.sh: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
# Output goes to a log that is shown only on failure, so a good run stays quiet.
if ! { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "setup.sh: FAILED to install: ${missing[*]}" >&2
    exit 1
fi
