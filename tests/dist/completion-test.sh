#!/usr/bin/env bash
# Tries the bash completion of kalvixctl against the built kalvixctl:
# commands, global and command options, and device indexes of --simulate DIR.
#
#   completion-test.sh COMPLETION_FILE KALVIXCTL WORK_DIR
set -euo pipefail
completion=$1 ctl=$2 work=$3

# shellcheck source=/dev/null
source "$completion"

rm -rf "$work"
mkdir -p "$work"
"$ctl" sim create "$work/a.kvxdisk" --name A --version 1.2 >/dev/null
"$ctl" sim create "$work/b.kvxdisk" --name B --version 1.5 >/dev/null

failures=0
# expect "WORDS..." "REPLIES...": the last word is the one completed; the
# replies are compared sorted, as one line.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$ctl
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kalvixctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' completes to '$got', expected '$2'" >&2
        failures=$((failures + 1))
    fi
}
contains() { # like expect, but the replies need only include these words
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$ctl
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kalvixctl
    local word reply found
    for word in $2; do
        # A loop, not "printf | grep -q": under pipefail, grep leaving at its
        # first match can fail the pipe with SIGPIPE.
        found=0
        for reply in "${COMPREPLY[@]}"; do
            [[ $reply == "$word" ]] && found=1
        done
        if ((found == 0)); then
            echo "FAIL: '$1' does not offer '$word' (got: ${COMPREPLY[*]})" >&2
            failures=$((failures + 1))
        fi
    done
}

expect "kalvixctl up" "update"
expect "kalvixctl in" "info inspect"
expect "kalvixctl si" "sim"
expect "kalvixctl sim " "create"
expect "kalvixctl --" "--help --simulate --version"
expect "kalvixctl --simulate $work update " "0 1"
expect "kalvixctl --simulate $work info 1" "1"
contains "kalvixctl update --" "--package --yes --json --help"
contains "kalvixctl sim create x.kvxdisk --" "--size --name --mac --version --users"
contains "kalvixctl pack --" "--output --version --chunk-size --level"
# update and reset take several devices; info takes one, then file names.
touch "$work/notes.txt"
expect "kalvixctl --simulate $work update 0 " "0 1"
expect "kalvixctl --simulate $work reset 1 --package $work/notes.txt " "0 1"
expect "kalvixctl --simulate $work info 0 $work/no" "$work/notes.txt"
# Key files complete to file names; options named only in a command's prose
# (pack's help quotes "minisign -S -s ... -m") are not offered.
expect "kalvixctl pack --sign $work/no" "$work/notes.txt"
expect "kalvixctl update --trusted-key $work/no" "$work/notes.txt"
expect "kalvixctl keygen -p $work/no" "$work/notes.txt"
expect "kalvixctl pack -" "--allow-unknown-tag --chunk-size --help --level --output --sign --version -o"
contains "kalvixctl update --" "--all --allow-older --no-verify --trusted-key --dry-run"
contains "kalvixctl reset --" "--dry-run --package --yes --json --allow-missing-conflog"
contains "kalvixctl update -" "-y --yes"
contains "kalvixctl list --" "--watch"
# wait takes one DEVICE, before or after its --timeout.
expect "kalvixctl wa" "wait"
contains "kalvixctl wait --" "--timeout --json --help"
expect "kalvixctl --simulate $work wait " "0 1"
expect "kalvixctl --simulate $work wait --timeout 5 " "0 1"
expect "kalvixctl --simulate $work wait --timeout " ""
expect "kalvixctl hi" "history"
expect "kalvixctl history --" "--help --json --last"
expect "kalvixctl --simulate $work history " "0 1"
expect "kalvixctl history --last " ""
# The station and the commands of two words around it.
expect "kalvixctl st" "station"
expect "kalvixctl pl" "plan"
expect "kalvixctl plan " "check"
expect "kalvixctl receipt " "verify"
contains "kalvixctl plan check x.json --" "--trusted-key --json"
contains "kalvixctl receipt verify --" "--trusted-key --json"
contains "kalvixctl station --" "--plan --package --receipts --sign --parallel --count --json"
expect "kalvixctl station --plan $work/no" "$work/notes.txt"
expect "kalvixctl station --count " ""

[ "$failures" -eq 0 ] || exit 1
echo "bash completion of kalvixctl works"
