orvek_bench(bench_channel_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChannelViewBench.cpp
            DEPS ConversationScreen HomeFeed Conversation Markdown Networking Services DrevanKit DrevanWire Platform Qt6::Widgets)
