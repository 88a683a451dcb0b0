orvek_bench(bench_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/StoreBench.cpp DEPS DrevanKit Qt6::Core)
