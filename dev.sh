#!/usr/bin/env bash
# Sets up, builds, starts and tests Nendaro on Debian 12.
#   ./dev.sh run    install what is missing, build, start the program
#   ./dev.sh test   install what is missing, build, run every test
#   ./dev.sh fresh-check [DIR]   ./dev.sh test on a fresh minimal Debian 12 made in DIR (as root)
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build, the program and the tests need. Every header, library and tool
# they use comes from a package named here, or from a dependency that a package named here
# exists to bring (a -dev package's library, the compilers of build-essential), never from
# whatever else a machine happens to have: libdeflate compresses the .xlsx workbooks,
# libxlsxwriter (which links zlib, -lz) writes the benchmarks' yardstick workbooks and those
# the tests compare the .xlsx parts with, cpack's Debian package needs file, the office tests
# pgrep (procps), the test scripts run /usr/bin/python3, the benchmarks /usr/bin/time and
# hyperfine, the package's checks lintian (and dpkg-dev's
# dpkg-buildflags and dpkg-parsechangelog, which build-essential brings), the formatting
# check clang-format over the sources git tracks. The sanitizer builds take their runtimes
# from gcc's (build-essential) and clang's (libclang-rt-14-dev, for the fuzzers).
# ./dev.sh fresh-check proves the list on a minimal Debian 12.
PACKAGES=(
    build-essential cmake ninja-build pkg-config time hyperfine file procps libxml2-dev zlib1g-dev
    libicu-dev libdeflate-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format git
    qt6-base-dev qt6-svg-dev libgl-dev fonts-liberation2 fonts-dejavu-core
    xvfb xauth xdotool x11-utils imagemagick openbox desktop-file-utils appstream
    libreoffice-calc-nogui python3 python3-xlrd gnumeric
    libxlsxwriter-dev python3-openpyxl lintian
)
# Installed without what they recommend: Gnumeric, a test reader here, recommends its manual,
# a help browser, a PDF viewer and media plugins (some 380 packages the tests never use).
BARE_PACKAGES=(gnumeric)

setup() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    local bare=() full=()
    for p in "${missing[@]}"; do
        if [[ " ${BARE_PACKAGES[*]} " == *" $p "* ]]; then bare+=("$p"); else full+=("$p"); fi
    done
    [ ${#full[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${full[@]}"
    [ ${#bare[@]} -eq 0 ] ||
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${bare[@]}"
}

JOBS=$(nproc)

# configure_and_build PRESET [TARGET...]: the builds are the presets of CMakePresets.json.
configure_and_build() {
    local preset=$1
    shift
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$JOBS" "$@"
}

build() {
    configure_and_build default
}

# The C and C++ sources git tracks, each as clang-format lays it out by .clang-format; the
# files that differ are listed and fail the run.
check_format() {
    local sources unformatted=() file
    sources=$(git ls-files '*.cpp' '*.h' '*.c')
    [ -n "$sources" ] || die "no C or C++ sources tracked by git here"
    while IFS= read -r file; do
        clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
    done <<<"$sources"
    [ ${#unformatted[@]} -eq 0 ] && return 0
    echo "dev.sh: not formatted as .clang-format asks (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    return 1
}

test_all() {
    check_format
    ctest --preset default -j "$JOBS"

    # The Debian package as it is shipped: the programs built with Debian's hardening flags,
    # packaged by cpack and checked by lintian.
    configure_and_build release
    ctest --preset release -j "$JOBS"

    # Everything again under AddressSanitizer and UndefinedBehaviorSanitizer, the windows
    # offscreen. The run in Xvfb (gui_xvfb) is left to the default preset: it runs alone, and
    # under the sanitizers takes some 100 s more than the time .ci/run has to spare.
    configure_and_build sanitizers
    ctest --preset sanitizers -j "$JOBS"

    # The tests that start threads under ThreadSanitizer, with the programs they need. Address
    # space is not randomised for them: ThreadSanitizer needs its fixed layout, which a
    # kernel's larger randomisation (vm.mmap_rnd_bits above 28) can break.
    configure_and_build tsan
    local fixed=(setarch "$(uname -m)" --addr-no-randomize)
    "${fixed[@]}" true 2>/dev/null || fixed=()  # where a container forbids it
    "${fixed[@]}" ctest --preset tsan -j "$JOBS"

    # The loader and the text writer, then the decoding of texts, fed arbitrary bytes: a
    # fixed number of inputs each, the same amount of work on any machine.
    configure_and_build fuzz
    local runs=${NENDARO_FUZZ_RUNS:-100000}
    mkdir -p build-fuzz/corpus build-fuzz/widen-corpus
    build-fuzz/tests/fuzz/fuzz_load -runs="$runs" -max_len=4096 \
        -dict=tests/fuzz/fuzz_load.dict -print_final_stats=1 build-fuzz/corpus tests/fuzz/seeds
    build-fuzz/tests/fuzz/fuzz_widen -runs=$((runs * 3)) -max_len=4096 \
        -print_final_stats=1 build-fuzz/widen-corpus tests/fuzz/widen_seeds
}

die() {
    echo "dev.sh: $*" >&2
    exit 1
}

# The Debian mirror this machine's apt takes bookworm from: the first source of it in
# /etc/apt/sources.list and sources.list.d, one-line (.list) or deb822 (.sources) format.
debian_mirror() {
    local files=() f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
        function stanza_end() {
            if (!found && (" " field["types"] " ") ~ / deb / && (" " field["suites"] " ") ~ / bookworm / &&
                tolower(field["enabled"]) != "no" && split(field["uris"], uri, " ") > 0) {
                print uri[1]
                found = 1
            }
            delete field
        }
        FNR == 1 { stanza_end(); deb822 = FILENAME ~ /\.sources$/ }
        /^[ \t]*#/ { next }
        deb822 && /^[ \t]*$/ { stanza_end(); next }
        deb822 && /^[ \t]/ { field[key] = field[key] " " $0; next }
        deb822 {
            key = tolower($0); sub(/:.*/, "", key)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
            field[key] = value
            next
        }
        $1 == "deb" {
            line = $0; sub(/\[[^]]*\]/, "", line)
            split(line, word, " ")
            if (!found && word[3] == "bookworm") { print word[2]; found = 1 }
        }
        END { stanza_end() }
    ' "${files[@]}" | head -n 1
}

# The mounts at or below a folder, deepest first.
mounts_under() {
    awk -v top="$1" '$2 == top || index($2, top "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

# Ends the processes still running inside a root (an office, an X server a test left), by id:
# the root's mounts cannot be taken down while they run. Ones started meanwhile are caught by
# the next round; the last rounds do not ask.
stop_processes_in() {
    local root=$1 pids proc round
    for round in 1 2 3 4; do
        pids=()
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && pids+=("${proc#/proc/}")
        done
        [ ${#pids[@]} -gt 0 ] || return 0
        echo "fresh-check: ending the processes left in $root: ${pids[*]}" >&2
        kill -s "$([ "$round" -le 2 ] && echo TERM || echo KILL)" "${pids[@]}" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "${pids[@]}" 2>/dev/null || break
            sleep 0.1
        done
    done
}

# Takes down everything fresh-check mounted in a root, whatever way it ends.
release_root() {
    local root=$1 mount
    stop_processes_in "$root"
    for mount in $(mounts_under "$root"); do
        umount "$mount" 2>/dev/null || umount --lazy "$mount" ||
            echo "fresh-check: could not unmount $mount" >&2
    done
}

FRESH_ROOT=""
on_fresh_exit() {
    [ -n "$FRESH_ROOT" ] && release_root "$FRESH_ROOT"
}

# Runs .ci/run as root on a fresh minimal Debian 12: a root made with debootstrap from the
# machine's Debian mirror in DIR (or $NENDARO_FRESH_ROOT, else /var/tmp/nendaro-fresh-root;
# a root left by an earlier run is wiped first), the committed HEAD cloned into it, and
# .ci/run started there in a chroot. Prints the time taken; exits with .ci/run's status.
fresh_check() {
    if [ "$(id -u)" -ne 0 ]; then
        exec sudo ${NENDARO_FUZZ_RUNS:+NENDARO_FUZZ_RUNS="$NENDARO_FUZZ_RUNS"} \
            ${NENDARO_FRESH_ROOT:+NENDARO_FRESH_ROOT="$NENDARO_FRESH_ROOT"} \
            ${NENDARO_FRESH_MIRROR:+NENDARO_FRESH_MIRROR="$NENDARO_FRESH_MIRROR"} "$0" fresh-check "$@"
    fi
    local started=$SECONDS
    local root
    root=$(realpath -m "${1:-${NENDARO_FRESH_ROOT:-/var/tmp/nendaro-fresh-root}}")
    [[ "$root" =~ ^/[^[:space:]]*[^/]$ ]] && [ "$(dirname "$root")" != / ] ||
        die "fresh-check: $root cannot be the root (a folder below a folder, no blanks)"
    local mirror=${NENDARO_FRESH_MIRROR:-$(debian_mirror)}
    [ -n "$mirror" ] || die "fresh-check: apt has no source of bookworm; set NENDARO_FRESH_MIRROR"
    local src=$PWD head
    head=$(git -c safe.directory="$src" rev-parse HEAD)
    [ -z "$(git -c safe.directory="$src" status --porcelain --untracked-files=no)" ] ||
        echo "fresh-check: uncommitted changes are left out; checking HEAD $head"

    # One check per root at a time; the lock lives beside the root, which is wiped.
    exec 9>"$root.lock"
    flock -n 9 || die "fresh-check: another fresh-check is using $root"
    FRESH_ROOT=$root
    trap on_fresh_exit EXIT
    trap 'echo "fresh-check: interrupted" >&2; exit 130' INT
    trap 'echo "fresh-check: terminated" >&2; exit 143' TERM
    trap 'echo "fresh-check: hung up" >&2; exit 129' HUP

    if [ -e "$root" ]; then
        [ -e "$root/.nendaro-fresh-root" ] || die "fresh-check: $root exists and was not made by fresh-check"
        echo "fresh-check: wiping the root of an earlier run in $root"
        release_root "$root"
        [ -z "$(mounts_under "$root")" ] || die "fresh-check: $root still has mounts"
        rm -rf --one-file-system "$root"
    fi
    if ! command -v debootstrap >/dev/null; then
        echo "fresh-check: installing debootstrap"
        apt-get update -qq -o DPkg::Lock::Timeout=600
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 debootstrap
    fi

    echo "fresh-check: a minimal Debian 12 in $root from $mirror"
    mkdir -p "$root"
    touch "$root/.nendaro-fresh-root"
    debootstrap --variant=minbase bookworm "$root" "$mirror"
    local made=$SECONDS

    git init --quiet "$root/root/nendaro"
    git -C "$root/root/nendaro" -c safe.directory="$src" fetch --quiet "$src" "$head"
    git -C "$root/root/nendaro" checkout --quiet --detach "$head"

    # What the chroot needs of the host: processes, devices, terminals, shared memory (the
    # office, X), name resolution for apt; and no services started by packages installed.
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --make-private "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"

    # Waited for in the background, so that Ctrl+C or a kill ends the check at once (apt, for
    # one, holds off SIGINT); the run gets SIGINT and SIGQUIT back, which a background command
    # starts without, as a terminal's command has them.
    echo "fresh-check: running .ci/run at $head"
    local status=0
    chroot "$root" /usr/bin/env -i --default-signal=INT,QUIT HOME=/root TERM="${TERM:-dumb}" \
        LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${NENDARO_FUZZ_RUNS:+NENDARO_FUZZ_RUNS="$NENDARO_FUZZ_RUNS"} \
        /bin/bash -c 'cd /root/nendaro && exec .ci/run' </dev/null &
    wait $! || status=$?
    local now=$SECONDS
    printf 'fresh-check: .ci/run exited with status %d; %dm%02ds in all (debootstrap %dm%02ds, .ci/run %dm%02ds)\n' \
        "$status" $(((now - started) / 60)) $(((now - started) % 60)) \
        $(((made - started) / 60)) $(((made - started) % 60)) $(((now - made) / 60)) $(((now - made) % 60))
    exit "$status"
}

case "${1:-}" in
run)
    setup
    build
    if [ -x build/app/nendaro ]; then exec build/app/nendaro; fi
    exec build/tools/nendaro-convert --help
    ;;
test)
    setup
    build
    test_all
    ;;
setup) setup ;;
build) setup && build ;;
fresh-check)
    shift
    fresh_check "$@"
    ;;
*)
    echo "usage: ./dev.sh run|test|setup|build|fresh-check [DIR]" >&2
    exit 2
    ;;
esac
