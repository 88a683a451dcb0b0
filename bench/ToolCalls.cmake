orvek_bench(bench_tool_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/ToolCallsBench.cpp
            DEPS TranscriptViews DiffViewer TolverDiffs TolverDiffsHighlight ChatModel Platform Qt6::Widgets)
