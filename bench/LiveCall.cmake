orvek_bench(bench_live_call SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveCallBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS LiveCall Media)
