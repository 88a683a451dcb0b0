# Memory at rest: the benchmark launches the shipped program, so building it builds the program too.
orvek_bench(bench_idle_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/IdleMemoryBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS Platform TestSupport)
add_dependencies(bench_idle_memory orvek)
