orvek_bench(bench_context_usage SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContextUsageBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
            DEPS ConversationViews Conversation)
