orvek_bench(bench_palette SOURCES ${CMAKE_CURRENT_LIST_DIR}/PaletteBench.cpp DEPS Commands Qt6::Widgets)
