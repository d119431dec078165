#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a fresh root
# and tries it there: the file list, the dependencies, the programs'
# --version and --help, the package lookup of kalvixctl outside the package
# folder, the man pages, the polkit action and the launcher's refusals.
#
#   package-install-test.sh BUILD_DIR VERSION OUT_DIR
# Leaves the package in OUT_DIR/kalvix-updater.deb for the lintian test.
set -euo pipefail
build=$1 version=$2 out=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
mkdir -p "$out"
# The package of an installation under /usr, whatever the build's prefix.
cpack --config "$build/CPackConfig.cmake" -B "$out/cpack" \
    -D CPACK_PACKAGING_INSTALL_PREFIX=/usr -D CPACK_INSTALL_PREFIX=/usr >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; fail "cpack failed"; }
debs=("$out"/cpack/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=$out/kalvix-updater.deb
mv "${debs[0]}" "$deb"

# Dependencies come from the binaries (shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6core6 libqt6widgets6 libc6 libdeflate0 libssl3 libsodium23; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
# The description keeps its punctuation. Outputs are taken whole before grep
# reads them: "cmd | grep -q" fails under pipefail when grep leaves at its
# first match while cmd is still writing (SIGPIPE).
description=$(dpkg-deb -f "$deb" Description)
grep -q 'starts through polkit; kalvixctl does' <<<"$description" ||
    fail "the description lost its text: $description"
# No maintainer script is needed.
dpkg-deb -e "$deb" "$out/control"
for script in preinst postinst prerm postrm; do
    [ ! -e "$out/control/$script" ] || fail "unexpected maintainer script $script"
done

# Exactly these files, and nothing of the emulator or the tests.
root=$out/root
dpkg -x "$deb" "$root"
expected="./usr/bin/kalvix-updater
./usr/bin/kalvixctl
./usr/libexec/kalvix-updater/kalvix-updater
./usr/libexec/kalvix-updater/kalvix-updater-pkexec
./usr/libexec/kalvix-updater/kalvix-wayland-socket
./usr/share/applications/com.dravo.KalvixUpdater.desktop
./usr/share/bash-completion/completions/kalvixctl
./usr/share/doc/kalvix-updater/README.md
./usr/share/doc/kalvix-updater/changelog.gz
./usr/share/doc/kalvix-updater/copyright"
for size in 16 24 32 48 64 128 256; do
    expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/kalvix-updater.png"
done
expected+="
./usr/share/icons/hicolor/scalable/apps/kalvix-updater.svg
./usr/share/man/man1/kalvix-updater.1.gz
./usr/share/man/man1/kalvixctl.1.gz
./usr/share/metainfo/com.dravo.KalvixUpdater.metainfo.xml
./usr/share/polkit-1/actions/com.dravo.kalvix-updater.policy"
actual=$(cd "$root" && find . -type f -o -type l | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
[ -d "$root/usr/share/kalvix-updater" ] || fail "no package folder"
kind=$(file "$root/usr/bin/kalvixctl")
[[ $kind == *stripped* && $kind != *"not stripped"* ]] || fail "kalvixctl is not stripped: $kind"

# The programs run from the fresh root.
ctl=$root/usr/bin/kalvixctl
[ "$("$ctl" --version)" = "kalvixctl $version" ] || fail "kalvixctl --version"
"$ctl" --help >"$out/help.txt" || fail "kalvixctl --help failed"
grep -q '^Usage: kalvixctl' "$out/help.txt" || fail "kalvixctl --help shows no usage"
[ "$("$root/usr/bin/kalvix-updater" --version)" = "kalvix-updater $version" ] || fail "kalvix-updater --version"

# kalvixctl finds the installed package when run outside the package folder.
mkdir -p "$out/components" "$out/devices" "$out/elsewhere"
head -c 300000 /dev/urandom >"$out/components/blob"
"$ctl" pack -o "$root/usr/share/kalvix-updater/kalvixupdate.cab" --version 1.5 \
    "LinuxKernel=$out/components/blob" "RootFS=$out/components/blob" \
    "LogOn=$out/components/blob" "ConfLog=$out/components/blob" >/dev/null
"$ctl" sim create "$out/devices/unit.kvxdisk" --name Unit --version 1.2 >/dev/null
(cd "$out/elsewhere" && "$ctl" --simulate "$out/devices" update 0 --yes >"$out/update.log" 2>&1) ||
    { cat "$out/update.log"; fail "update with the installed package failed"; }
"$ctl" --simulate "$out/devices" list >"$out/list.txt"
# Under the header line: index, path, name, address, version.
grep -qE '^0 .* 1\.5$' "$out/list.txt" || fail "the device was not updated to 1.5: $(cat "$out/list.txt")"

# Man pages: no warnings, installed paths filled in.
for page in kalvixctl kalvix-updater; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >"$out/$page.txt")
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    grep -q '/usr/share/kalvix-updater' "$out/$page.txt" || fail "man $page lacks the package folder"
    ! grep -q '@KALVIX' "$out/$page.txt" || fail "man $page keeps a placeholder"
done
grep -q '^EXIT STATUS' "$out/kalvixctl.txt" || fail "man kalvixctl has no exit statuses"

# The polkit action runs the installed helper.
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/kalvix-updater/kalvix-updater-pkexec</annotate>' \
    "$root/usr/share/polkit-1/actions/com.dravo.kalvix-updater.policy" || fail "polkit action names another program"

# Without pkexec the launcher says what to run instead (as an ordinary user).
mkdir -p "$out/bin"
for tool in sh readlink dirname id cat; do
    ln -s "$(command -v "$tool")" "$out/bin/$tool"
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chmod -R a+rX "$out"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
status=0
"${as_user[@]}" env -i PATH="$out/bin" DISPLAY=:0 "$root/usr/bin/kalvix-updater" 2>"$out/launcher.err" || status=$?
[ $status -eq 77 ] || fail "launcher without pkexec ended with $status: $(cat "$out/launcher.err")"
grep -q 'sudo kalvixctl list' "$out/launcher.err" || fail "launcher without pkexec names no alternative"

# Run by root without a display, the launcher says what to do instead of
# letting the toolkit abort.
if [ "$(id -u)" -eq 0 ]; then
    status=0
    env -i PATH="$out/bin" "$root/usr/bin/kalvix-updater" 2>"$out/launcher.err" || status=$?
    [ $status -eq 1 ] && grep -q 'no display' "$out/launcher.err" && grep -q 'kalvixctl list' "$out/launcher.err" ||
        fail "launcher as root without a display ended with $status: $(cat "$out/launcher.err")"
fi

# With pkexec, the launcher hands the helper the user's displays as arguments.
cat >"$out/bin/pkexec" <<EOF2
#!/bin/sh
printf '%s\n' "\$@" >"$out/pkexec.args"
EOF2
chmod a+rx "$out/bin/pkexec"
chmod a+w "$out"
"${as_user[@]}" env -i PATH="$out/bin" DISPLAY=:5 XAUTHORITY=/x/auth WAYLAND_DISPLAY=wayland-1 \
    XDG_RUNTIME_DIR=/run/user/65534 "$root/usr/bin/kalvix-updater" || fail "launcher with pkexec failed"
expected_args="$root/usr/libexec/kalvix-updater/kalvix-updater-pkexec
--wayland-display
wayland-1
--xdg-runtime-dir
/run/user/65534
--display
:5
--xauthority
/x/auth"
[ "$(cat "$out/pkexec.args")" = "$expected_args" ] || fail "launcher ran: $(cat "$out/pkexec.args")"
rm "$out/bin/pkexec"

# The root-side helper refuses unchecked displays (it checks only as root).
if [ "$(id -u)" -eq 0 ]; then
    helper=$root/usr/libexec/kalvix-updater/kalvix-updater-pkexec
    touch "$out/root-owned"
    while IFS='|' read -r reason args; do
        read -r -a argv <<<"$args"
        status=0
        env -i PATH=/usr/bin:/bin PKEXEC_UID=65534 "$helper" "${argv[@]}" 2>"$out/helper.err" || status=$?
        [ $status -eq 64 ] && grep -q "$reason" "$out/helper.err" ||
            fail "helper accepted '$args' ($status): $(cat "$out/helper.err")"
    done <<EOF2
not a local X display|--display remote.example:0
not a local X display|--display :0;id
not a local X display|--display :0.1.2
is not a file of user 65534|--display :0 --xauthority $out/root-owned
must be an absolute path|--display :0 --xauthority relative
is not a folder of user 65534|--wayland-display wayland-0 --xdg-runtime-dir $out
go together|--wayland-display wayland-0
no display given|
unknown option|--platform xcb
EOF2
    status=0
    env -i PATH=/usr/bin:/bin "$helper" --display :0 2>"$out/helper.err" || status=$?
    [ $status -eq 64 ] && grep -q 'only through pkexec' "$out/helper.err" || fail "helper ran without pkexec"

    # Checked displays reach the window, which then looks for that X server
    # (none runs on :97), with the user's cookie file copied.
    mkdir -p "$out/user"
    echo cookie >"$out/user/auth"
    chown -R 65534:65534 "$out/user"
    chmod 600 "$out/user/auth"
    status=0
    env -i PATH=/usr/bin:/bin PKEXEC_UID=65534 "$helper" --display :97 --xauthority "$out/user/auth" \
        >/dev/null 2>"$out/helper.err" || status=$?
    [ $status -ne 0 ] && ! grep -q '^kalvix-updater-pkexec:' "$out/helper.err" &&
        grep -q 'could not connect to display :97' "$out/helper.err" ||
        fail "helper with a checked display ($status): $(cat "$out/helper.err")"

    # An X authority file is copied up to 64 KiB; a larger (here sparse) one
    # is refused before it can fill root's /tmp.
    truncate -s 300M "$out/user/huge"
    chown 65534:65534 "$out/user/huge"
    status=0
    env -i PATH=/usr/bin:/bin PKEXEC_UID=65534 "$helper" --display :97 --xauthority "$out/user/huge" \
        >/dev/null 2>"$out/helper.err" || status=$?
    [ $status -eq 64 ] && grep -q 'larger than 64 KiB' "$out/helper.err" ||
        fail "helper copied a 300 MB X authority file ($status): $(cat "$out/helper.err")"

    # The window started as root gets the display and the locale, never the
    # caller's other variables: an installed tree whose window prints its
    # environment.
    fake=$out/fake
    mkdir -p "$fake/usr/bin" "$fake/usr/libexec/kalvix-updater" "$fake/usr/share/kalvix-updater"
    cp "$root/usr/bin/kalvix-updater" "$fake/usr/bin/"
    cp "$root/usr/libexec/kalvix-updater/kalvix-updater-pkexec" \
        "$root/usr/libexec/kalvix-updater/kalvix-wayland-socket" "$fake/usr/libexec/kalvix-updater/"
    cat >"$fake/usr/libexec/kalvix-updater/kalvix-updater" <<EOF2
#!/bin/sh
env >"$out/window.env"
if [ -n "\${WAYLAND_SOCKET-}" ]; then readlink "/proc/\$\$/fd/\$WAYLAND_SOCKET" >"$out/window.socket"; fi
EOF2
    chmod 755 "$fake/usr/libexec/kalvix-updater/kalvix-updater"
    env -i PATH=/usr/bin:/bin DISPLAY=:7 LANG=C.UTF-8 QT_PLUGIN_PATH=/home/u/plugins \
        QT_QPA_PLATFORM_PLUGIN_PATH=/home/u/qpa LD_LIBRARY_PATH=/home/u/lib "$fake/usr/bin/kalvix-updater" ||
        fail "the launcher as root did not start the window"
    grep -qx 'DISPLAY=:7' "$out/window.env" && grep -qx 'LANG=C.UTF-8' "$out/window.env" ||
        fail "the window lost the display or the locale: $(cat "$out/window.env")"
    ! grep -q '^QT_PLUGIN_PATH=\|^QT_QPA_PLATFORM_PLUGIN_PATH=\|^LD_LIBRARY_PATH=' "$out/window.env" ||
        fail "the window run as root kept the caller's library paths: $(cat "$out/window.env")"

    # Wayland: the connection is made as the user and handed over as
    # WAYLAND_SOCKET; a socket served by another user (root here, as behind a
    # swapped link) is refused on the connection itself.
    # The system's interpreter: one under root's home is out of nobody's reach.
    py=/usr/bin/python3
    if [ -x "$py" ]; then
        serve='import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)
time.sleep(30)'
        mkdir -p "$out/run"
        chown 65534:65534 "$out/run"
        chmod 700 "$out/run"
        setpriv --reuid=65534 --regid=65534 --clear-groups "$py" -c "$serve" "$out/run/wayland-0" &
        user_server=$!
        "$py" -c "$serve" "$out/root.sock" &
        root_server=$!
        chmod 666 "$out/root.sock" 2>/dev/null || true
        for _ in $(seq 100); do
            [ -S "$out/run/wayland-0" ] && [ -S "$out/root.sock" ] && break
            sleep 0.1
        done
        chmod 666 "$out/root.sock"
        rm -f "$out/window.env" "$out/window.socket"
        status=0
        env -i PATH=/usr/bin:/bin PKEXEC_UID=65534 "$fake/usr/libexec/kalvix-updater/kalvix-updater-pkexec" \
            --wayland-display wayland-0 --xdg-runtime-dir "$out/run" 2>"$out/helper.err" || status=$?
        [ $status -eq 0 ] && grep -q '^WAYLAND_SOCKET=' "$out/window.env" &&
            ! grep -q '^WAYLAND_DISPLAY=' "$out/window.env" && grep -q '^socket:' "$out/window.socket" ||
            fail "the Wayland connection did not reach the window ($status): $(cat "$out/helper.err")"
        setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$out/root.sock" "$out/run/wayland-1"
        status=0
        "$fake/usr/libexec/kalvix-updater/kalvix-wayland-socket" 65534 "$out/run/wayland-1" /bin/true \
            2>"$out/helper.err" || status=$?
        [ $status -eq 64 ] && grep -q 'is served by user 0, not by user 65534' "$out/helper.err" ||
            fail "a socket of root behind the user's link was accepted ($status): $(cat "$out/helper.err")"
        kill "$user_server" "$root_server"
        wait "$user_server" "$root_server" 2>/dev/null || true
    else
        [ "${CI-}" != true ] || fail "/usr/bin/python3 is needed to try the Wayland handover"
        echo "/usr/bin/python3 is not installed: the Wayland handover is not tried"
    fi
fi
echo "package $deb installs and runs"
