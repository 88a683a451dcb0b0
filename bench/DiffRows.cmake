orvek_bench(bench_diff_rows SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiffRowsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS DiffViewer TolverDiffsHighlight TolverDiffs Platform Qt6::Widgets)
