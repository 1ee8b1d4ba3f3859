# Offline rendering of the demo songs (resampling included).
vaq_bench(bench_render SOURCES bench_render.cpp DEPS vaq_audio)
target_compile_definitions(bench_render PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_render vaq_demo_songs)

# Live playback on SDL's dummy driver: the share of one core (12 s of real time a song).
vaq_bench(bench_live SOURCES bench_live.cpp DEPS vaq_audio vaq_sequencer vaq_fm)
target_compile_definitions(bench_live PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_live vaq_demo_songs)
