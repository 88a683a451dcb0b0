orvek_bench(bench_git_graph SOURCES ${CMAKE_CURRENT_LIST_DIR}/GitGraphBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS GitGraph DiffViewer API AppCore Look Platform Qt6::Widgets)
