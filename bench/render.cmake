# Offline rendering of the demo songs (resampling included).
vaq_bench(bench_render SOURCES bench_render.cpp DEPS vaq_audio)
target_compile_definitions(bench_render PRIVATE VAQ_DEMO_DIR="${CMAKE_BINARY_DIR}/share/vaqplay/demo")
add_dependencies(bench_render vaq_demo_songs)
