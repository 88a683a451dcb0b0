orvek_bench(bench_text_field_typing SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextFieldTypingBench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Composer Look Qt6::Test Qt6::Widgets)
