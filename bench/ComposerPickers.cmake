orvek_bench(bench_composer_pickers SOURCES ${CMAKE_CURRENT_LIST_DIR}/ComposerPickersBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS Composer Qt6::Test
  Qt6::Widgets)
