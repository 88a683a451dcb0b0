find_package(ZLIB REQUIRED)
orvek_bench(bench_streaming_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamingReplyBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS TranscriptViews Conversation PlatformWidgets Transcript ChatModel Platform Qt6::Widgets ZLIB::ZLIB)
