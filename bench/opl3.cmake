# The chip: rendering the busy 18-channel vector.
vaq_bench(bench_opl3 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_opl3.cpp DEPS vaq_opl3)
