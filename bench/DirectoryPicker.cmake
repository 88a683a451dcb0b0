orvek_bench(bench_directory_picker SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectoryPickerBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Composer Qt6::Widgets)
