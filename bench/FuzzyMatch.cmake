orvek_bench(bench_fuzzy_match SOURCES ${CMAKE_CURRENT_LIST_DIR}/FuzzyMatchBench.cpp DEPS AppCore)
