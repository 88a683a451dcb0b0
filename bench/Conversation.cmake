if(TARGET TestSupport)
  orvek_bench(bench_conversation SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConversationBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp
              DEPS Conversation Markdown Networking Services TestSupport Qt6::Core Qt6::Network)
endif()
