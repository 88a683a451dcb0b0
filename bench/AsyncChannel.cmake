orvek_bench(bench_async_channel SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsyncChannelBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS Platform)
