find_package(ZLIB REQUIRED)
orvek_bench(bench_transcript_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/TranscriptListBench.cpp
            DEPS TranscriptViews Conversation PlatformWidgets Transcript ChatModel Platform Qt6::Widgets ZLIB::ZLIB)
# The checkout, where the set-up installs the Node.js packages whose READMEs are part of the Markdown corpus.
target_compile_definitions(bench_transcript_list PRIVATE ORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
