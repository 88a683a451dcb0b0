orvek_bench(bench_terminal SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminalBench.cpp DEPS TerminalCore)
target_compile_definitions(bench_terminal PRIVATE ORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
