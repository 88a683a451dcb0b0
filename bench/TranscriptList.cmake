find_package(ZLIB REQUIRED)
orvek_bench(bench_transcript_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/TranscriptListBench.cpp
            DEPS TranscriptViews Conversation PlatformWidgets Transcript ChatModel Platform Qt6::Widgets ZLIB::ZLIB)
