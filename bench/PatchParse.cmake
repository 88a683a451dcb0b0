orvek_bench(bench_patch_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchParseBench.cpp DEPS TolverDiffs)
