orvek_bench(bench_home_feed_sidebar SOURCES ${CMAKE_CURRENT_LIST_DIR}/HomeFeedSidebarBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS HomeFeed Services)
