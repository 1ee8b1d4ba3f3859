# Offline rendering of the demo songs (resampling included).
vaq_bench(bench_render SOURCES bench_render.cpp DEPS vaq_audio)
target_compile_definitions(bench_render PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_render vaq_demo_songs)

# Live playback on SDL's dummy driver: the share of one core (12 s of real time a song).
vaq_bench(bench_live SOURCES bench_live.cpp DEPS vaq_audio vaq_sequencer vaq_fm)
target_compile_definitions(bench_live PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_live vaq_demo_songs)

# Live playback through real sound servers (tools/sound_servers.sh): gaps, underruns and
# pause latency per server and buffer size, idle and under load (a whole song a case).
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3)
vaq_bench(bench_servers SOURCES bench_servers.cpp DEPS vaq_audio vaq_sequencer vaq_fm PkgConfig::FFTW)
target_include_directories(bench_servers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_servers PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_servers vaq_demo_songs)
