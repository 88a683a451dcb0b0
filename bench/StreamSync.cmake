if(TARGET TestSupport)
  orvek_bench(bench_stream_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamSyncBench.cpp
              DEPS DrevanKit TestSupport SQLite::SQLite3 Qt6::Core Qt6::Network)
endif()
