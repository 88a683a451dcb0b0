orvek_bench(bench_drevanwire SOURCES ${CMAKE_CURRENT_LIST_DIR}/DrevanWireBench.cpp DEPS DrevanWire)
