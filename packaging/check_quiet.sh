#!/usr/bin/env bash
# Runs a validator and fails when it fails or has anything to say: a hint or a warning that
# it lets pass with status 0 counts too.
#   check_quiet.sh COMMAND [ARGUMENT...]
set -u
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit "$status"
# appstreamcli closes a clean run with a line of its own (behind a check mark, or a "?" where
# the locale has no such character); every remark names its place after a colon.
remarks=$(printf '%s\n' "$output" | grep -vE '^$|^[^:]*Validation was successful\.$')
[ -z "$remarks" ] || { echo "FAIL: the validator has remarks"; exit 1; }
