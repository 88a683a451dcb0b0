orvek_bench(bench_feed_cards SOURCES ${CMAKE_CURRENT_LIST_DIR}/FeedCardsBench.cpp DEPS HomeFeed)
