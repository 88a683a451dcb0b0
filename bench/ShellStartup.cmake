orvek_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellStartupBench.cpp DEPS Platform)
