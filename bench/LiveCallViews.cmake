orvek_bench(bench_live_call_views SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveCallViewsBench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS LiveCallViews LiveCall Qt6::Widgets)
