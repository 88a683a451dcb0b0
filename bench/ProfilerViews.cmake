orvek_bench(bench_profiler_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProfilerViewsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS Diagnostics KorrinKit Networking Look Platform Qt6::Widgets)
