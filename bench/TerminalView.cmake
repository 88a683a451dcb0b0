if(TARGET TestSupport)
  orvek_bench(bench_terminal_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerminalViewBench.cpp
              ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp
              DEPS Terminal TerminalCore TestSupport PkgConfig::VTERM Qt6::Widgets Qt6::Test)
endif()
