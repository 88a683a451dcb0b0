find_package(ZLIB REQUIRED)
if(TARGET TestSupport)
  orvek_bench(bench_diff_viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiffViewerBench.cpp ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
              DEPS DiffViewer TestSupport Qt6::Widgets ZLIB::ZLIB)
endif()
