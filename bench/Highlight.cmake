orvek_bench(bench_highlight SOURCES ${CMAKE_CURRENT_LIST_DIR}/HighlightBench.cpp DEPS TolverDiffsHighlight)
target_compile_definitions(bench_highlight PRIVATE ORVEK_HIGHLIGHT_PEER_DIR="${CMAKE_CURRENT_LIST_DIR}/HighlightPeer")
