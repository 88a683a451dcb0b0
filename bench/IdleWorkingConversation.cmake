orvek_bench(bench_idle_working_conversation SOURCES ${CMAKE_CURRENT_LIST_DIR}/IdleWorkingConversationBench.cpp
            DEPS ConversationScreen HomeFeed Conversation Markdown Networking Services DrevanKit DrevanWire Platform PlatformWidgets Qt6::Widgets)
