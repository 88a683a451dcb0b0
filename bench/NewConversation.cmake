orvek_bench(bench_new_conversation SOURCES ${CMAKE_CURRENT_LIST_DIR}/NewConversationBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Composer Qt6::Test
  Qt6::Widgets)
