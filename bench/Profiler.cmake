orvek_bench(bench_profiler SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProfilerBench.cpp DEPS KorrinKit)
