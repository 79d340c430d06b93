#!/usr/bin/env bash
# Prints the shell command in the first ```sh block under a README heading, so
# that CI runs the README's commands exactly as a user reads them.
# Usage: scripts/readme_command.sh "Build and run" [README.md]
set -euo pipefail

heading=$1
readme=${2:-README.md}
command=$(awk -v heading="## $heading" '
    $0 == heading { under = 1; next }
    under && /^## / { exit }
    under && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }
' "$readme")
if [ -z "$command" ]; then
    echo "no sh block under \"## $heading\" in $readme" >&2
    exit 1
fi
printf '%s\n' "$command"
