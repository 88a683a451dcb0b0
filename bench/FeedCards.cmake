orvek_bench(bench_feed_cards SOURCES ${CMAKE_CURRENT_LIST_DIR}/FeedCardsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS HomeFeed)
