#!/usr/bin/env bash
# Holds the manual page of kalvixctl to the program: every command that
# "kalvixctl --help" lists (one word, or two as "sim create") has a section of its own, and every option that a
# command's --help names is described in that section.
#
#   man-page-test.sh MAN_PAGE KALVIXCTL
set -euo pipefail
page=$1 ctl=$2

# The page as plain text lines: roff's escaped hyphens and font changes undone.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The lines of one command's section: from its .SS line to the next heading.
section() {
    awk -v name="$1" '
        /^\.S[SH] / { on = index($0, ".SS \"" name " ") == 1 || $0 == ".SS \"" name "\"" }
        on' <<<"$text"
}

mapfile -t commands < <("$ctl" --help | awk '
    /^Commands:/ { on = 1; next }
    on && /^$/ { exit }
    on && /^  [a-z]/ { if ($2 ~ /^[a-z]+$/) print $1 " " $2; else print $1 }')
[ ${#commands[@]} -ge 10 ] || fail "kalvixctl --help lists only ${#commands[@]} commands: ${commands[*]}"

for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    body=$(section "$command")
    if [ -z "$body" ]; then
        fail "no section for '$command'"
        continue
    fi
    # The options of the command's usage and option lines: "-o", "--output", ...
    mapfile -t options < <("$ctl" "${words[@]}" --help |
        awk '/^Usage:/ { on = 1 } on && /^$/ { on = 0 } on || /^  +-/' |
        grep -oE -- '(^|[[ ,])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
    for option in "${options[@]}"; do
        [ "$option" = --help ] && continue
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$body" ||
            fail "the section of '$command' does not describe $option"
    done
done

[ "$failures" -eq 0 ] || exit 1
echo "the manual page describes all ${#commands[@]} commands of kalvixctl and their options"
