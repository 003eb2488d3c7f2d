#!/usr/bin/env bash
# Sets up, builds, starts and tests Nendaro on Debian 12.
#   ./dev.sh run    install what is missing, build, start the program
#   ./dev.sh test   install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build, the program and the tests need.
PACKAGES=(
    build-essential cmake ninja-build pkg-config time libxml2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    qt6-base-dev libgl-dev fonts-liberation2 fonts-dejavu-core
    xvfb xauth xdotool imagemagick openbox desktop-file-utils appstream
    libreoffice-calc-nogui python3-xlrd gnumeric
    libxlsxwriter-dev python3-openpyxl
)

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
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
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

test_all() {
    ctest --preset default -j "$JOBS"

    # The core again under AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_and_build sanitizers
    ctest --preset sanitizers -j "$JOBS"

    # The loader and the text writer, then the decoding of texts, fed arbitrary bytes for a
    # bounded time shared between them.
    configure_and_build fuzz
    local seconds=${NENDARO_FUZZ_SECONDS:-60}
    mkdir -p build-fuzz/corpus build-fuzz/widen-corpus
    build-fuzz/tests/fuzz/fuzz_load -max_total_time=$((seconds * 3 / 4)) -max_len=4096 \
        -dict=tests/fuzz/fuzz_load.dict -print_final_stats=1 build-fuzz/corpus tests/fuzz/seeds
    build-fuzz/tests/fuzz/fuzz_widen -max_total_time=$((seconds - seconds * 3 / 4)) -max_len=4096 \
        -print_final_stats=1 build-fuzz/widen-corpus tests/fuzz/widen_seeds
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
*)
    echo "usage: ./dev.sh run|test|setup|build" >&2
    exit 2
    ;;
esac
