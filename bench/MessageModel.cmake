orvek_bench(bench_message_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessageModelBench.cpp DEPS ChatModel)
