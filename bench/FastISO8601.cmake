orvek_bench(bench_fastiso8601 SOURCES ${CMAKE_CURRENT_LIST_DIR}/FastISO8601Bench.cpp DEPS DrevanWire)
