orvek_bench(bench_mcp_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/McpAppBench.cpp DEPS AppCore RichCards TestSupport)
