# Sourced by the sanitizer and fuzzing steps: configures a clang build with a sanitizer.
# -O1 with line tables keeps the framework's compile time down and the reports readable.
configure_sanitizer_build() {
    local dir="$1" sanitizer="$2"
    shift 2
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
        -DTONIC_SANITIZE="$sanitizer" -DTONIC_BUILD_BENCH=OFF -DTONIC_BUILD_TOOLS=OFF "$@" >/dev/null
}
