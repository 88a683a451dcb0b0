orvek_bench(bench_rich_viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/RichViewerBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS RichViews Rich Platform Qt6::Widgets)
