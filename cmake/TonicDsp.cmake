# `tonic_dsp`: the signal path alone (source/engine), with no framework and no GUI. The plug-in
# links it; the engine tests and the engine benchmarks link nothing else.
file(GLOB TONIC_DSP_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/source/engine/*.cpp")
add_library(tonic_dsp STATIC ${TONIC_DSP_SOURCES})
target_include_directories(tonic_dsp PUBLIC "${PROJECT_SOURCE_DIR}/source")
set_target_properties(tonic_dsp PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# Same samples on every x86-64 machine: strict IEEE single/double arithmetic, no fused
# multiply-add contraction, no machine-specific instruction sets. Public, because code that
# inlines the engine's headers (the tests' reference pipeline among it) must round the same way.
target_compile_options(tonic_dsp PUBLIC -ffp-contract=off -fno-fast-math)
