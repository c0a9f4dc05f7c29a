#!/usr/bin/env bash
# Sets up a Debian 12 machine for vrexstorage, builds it, and runs the demo or the tests.
#
#   bash tools/setup.sh demo   install what is missing, build, run the demo (build/bin/zolt)
#   bash tools/setup.sh test   install what is missing, build, run every test; then, with
#                              clang, run every test again in an ASan+UBSan build and in a
#                              TSan build, run each fuzz target over its corpus
#                              (fuzz/corpus/NAME/), and fuzz each for FUZZ_SECONDS
#                              with fuzz/run
#
# Every test runs under ThreadSanitizer, not a chosen few: the whole suite takes
# seconds there, and no threaded test can be left out by its name.
# With CI=true, warnings are errors. FUZZ_SECONDS (default 10; 0 skips) bounds the
# fuzzing of each target; what it finds is kept in build-fuzz/found/.
set -euo pipefail

FUZZ_SECONDS=${FUZZ_SECONDS:-10}
BASE_PACKAGES=(g++ cmake ninja-build pkgconf libgtest-dev libbenchmark-dev rapidjson-dev libexpat1-dev
    libedit-dev libcpp-httplib-dev)
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)
# The browser tests of "zolt serve" (Debian's own python3 runs them).
BROWSER_PACKAGES=(chromium chromium-driver python3-selenium)

cd "$(dirname "${BASH_SOURCE[0]}")/.."
JOBS=$(nproc)

usage() {
    echo "usage: bash tools/setup.sh demo|test" >&2
    exit 2
}

install_missing() {
    local missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    echo "setup: installing ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# configure DIR C_COMPILER CXX_COMPILER [CMAKE OPTION ...]
configure() {
    local dir=$1 cc=$2 cxx=$3
    shift 3
    # Every option is given, so a folder configured before keeps none by accident.
    local werror=OFF
    if [ "${CI:-}" = "true" ]; then
        werror=ON
    fi
    local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_WERROR=$werror)
    echo "setup: building in $dir with $cxx"
    cmake -S . -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${options[@]}" "$@"
}

# configure_and_build DIR C_COMPILER CXX_COMPILER [CMAKE OPTION ...]
configure_and_build() {
    configure "$@"
    cmake --build "$1" --parallel "$JOBS"
}

run_tests() {
    local dir=$1
    shift
    echo "setup: testing $dir"
    ctest --test-dir "$dir" --output-on-failure --parallel "$JOBS" --no-tests=error "$@"
}

MODE=${1:-}
case "$MODE" in
demo)
    install_missing "${BASE_PACKAGES[@]}"
    configure_and_build build gcc g++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=OFF -DZOLT_FUZZ=OFF
    build/bin/zolt
    ;;
test)
    install_missing "${BASE_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}"
    configure_and_build build gcc g++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=OFF -DZOLT_FUZZ=OFF
    run_tests build
    if command -v clang++ >/dev/null; then
        configure_and_build build-asan clang clang++ -DZOLT_SANITIZE=ON -DZOLT_TSAN=OFF -DZOLT_FUZZ=OFF
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
        configure_and_build build-tsan clang clang++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=ON -DZOLT_FUZZ=OFF
        TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan
        # The fuzz build holds the fuzz targets only (its host library is instrumented).
        configure build-fuzz clang clang++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=OFF -DZOLT_FUZZ=ON
        cmake --build build-fuzz --parallel "$JOBS" --target fuzz
        run_tests build-fuzz -L fuzz
        if [ "$FUZZ_SECONDS" -gt 0 ]; then
            fuzz/run "$FUZZ_SECONDS"
        fi
    else
        echo "setup: clang++ not found; sanitizer builds skipped"
    fi
    ;;
*)
    usage
    ;;
esac
