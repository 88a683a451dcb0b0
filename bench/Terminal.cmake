orvek_bench(bench_terminal SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminalBench.cpp DEPS TerminalCore)
