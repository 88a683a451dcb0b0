orvek_bench(bench_vm_detail SOURCES ${CMAKE_CURRENT_LIST_DIR}/VMDetailBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS VMDetail)
