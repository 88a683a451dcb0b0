orvek_bench(bench_share_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShareQueueBench.cpp DEPS Sharing TestSupport Platform)
