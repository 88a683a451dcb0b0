find_package(ZLIB REQUIRED)
# With the test helpers (their loopback listener is the agent's side of the stream), the reply streamed through the
# agent's stream into the conversation screen is timed too (StreamingReplyWallBench.cpp).
set(streaming_reply_sources ${CMAKE_CURRENT_LIST_DIR}/StreamingReplyBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp)
set(streaming_reply_deps TranscriptViews Conversation PlatformWidgets Transcript ChatModel Platform Qt6::Widgets ZLIB::ZLIB)
if(TARGET TestSupport)
  list(APPEND streaming_reply_sources ${CMAKE_CURRENT_LIST_DIR}/StreamingReplyWallBench.cpp)
  list(APPEND streaming_reply_deps ConversationScreen SignIn Markdown Networking Services DrevanKit DrevanWire TestSupport)
endif()
orvek_bench(bench_streaming_reply SOURCES ${streaming_reply_sources} DEPS ${streaming_reply_deps})
