orvek_bench(bench_bracketed_paste SOURCES ${CMAKE_CURRENT_LIST_DIR}/BracketedPasteBench.cpp DEPS AppCore)
