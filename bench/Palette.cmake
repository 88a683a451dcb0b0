orvek_bench(bench_palette SOURCES ${CMAKE_CURRENT_LIST_DIR}/PaletteBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Commands Qt6::Widgets)
