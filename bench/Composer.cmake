find_package(ZLIB REQUIRED)
if(TARGET TestSupport)
  orvek_bench(bench_composer SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComposerBench.cpp
              DEPS Composer ConversationScreen SignIn TranscriptViews Conversation Markdown Networking Services DrevanKit DrevanWire Platform Qt6::Widgets
              Qt6::Test ZLIB::ZLIB TestSupport)
endif()
