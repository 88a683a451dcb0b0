orvek_bench(bench_piece_text_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/PieceTextLayoutBench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Look Qt6::Widgets)
