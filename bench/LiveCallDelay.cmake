if(TARGET TestSupport)
  orvek_bench(bench_live_call_delay SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveCallDelayBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp
              DEPS LiveCall Media TestSupport PkgConfig::GSTREAMER PkgConfig::GSTREAMER_SDP Qt6::Core NO_PCH)
  target_include_directories(bench_live_call_delay PRIVATE ${PROJECT_SOURCE_DIR}/App/LiveCall/tests)
endif()
