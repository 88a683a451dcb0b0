orvek_bench(bench_home_feed_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/HomeFeedLoadBench.cpp
            DEPS HomeFeed Services Qt6::Widgets)
