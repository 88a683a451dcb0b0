orvek_bench(bench_chat_links SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChatLinksBench.cpp
            DEPS TranscriptViews Markdown Transcript ChatModel Platform)
