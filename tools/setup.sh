#!/usr/bin/env bash
# Sets up a Debian 12 machine for vrexstorage, builds it, and runs the demo or the tests.
#
#   bash tools/setup.sh demo   install what is missing, build, run the demo (build/bin/zolt)
#   bash tools/setup.sh test   install what is missing, build, run every test; then, with
#                              clang, an ASan+UBSan build running every test, and a TSan
#                              build running the threaded tests
#
# Threaded tests are the ones whose CTest name matches THREADED_TESTS: name a test
# suite "Sched..." or "...Thread..." to have it run under ThreadSanitizer.
# With CI=true, warnings are errors.
set -euo pipefail

THREADED_TESTS='Sched|Thread'
BASE_PACKAGES=(g++ cmake ninja-build libgtest-dev libbenchmark-dev rapidjson-dev libexpat1-dev)
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)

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

# configure_and_build DIR C_COMPILER CXX_COMPILER [CMAKE OPTION ...]
configure_and_build() {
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
    cmake --build "$dir" --parallel "$JOBS"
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
    configure_and_build build gcc g++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=OFF
    build/bin/zolt
    ;;
test)
    install_missing "${BASE_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}"
    configure_and_build build gcc g++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=OFF
    run_tests build
    if command -v clang++ >/dev/null; then
        configure_and_build build-asan clang clang++ -DZOLT_SANITIZE=ON -DZOLT_TSAN=OFF
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
        configure_and_build build-tsan clang clang++ -DZOLT_SANITIZE=OFF -DZOLT_TSAN=ON
        threaded=$(ctest --test-dir build-tsan -N -R "$THREADED_TESTS")
        if grep -q "Test *#" <<<"$threaded"; then
            TSAN_OPTIONS=halt_on_error=1 run_tests build-tsan -R "$THREADED_TESTS"
        else
            echo "setup: no threaded tests match '$THREADED_TESTS'; ThreadSanitizer run skipped"
        fi
    else
        echo "setup: clang++ not found; sanitizer builds skipped"
    fi
    ;;
*)
    usage
    ;;
esac
