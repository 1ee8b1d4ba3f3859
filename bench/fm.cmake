# FM driver: register writes through the emulated card, instrument programming.
vaq_bench(bench_fm SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fm.cpp DEPS vaq_fm vaq_opl3 vaq_platform)
