orvek_bench(bench_mcp_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/McpAppBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS AppCore RichCards TestSupport)
