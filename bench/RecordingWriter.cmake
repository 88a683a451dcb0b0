orvek_bench(bench_recording_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingWriterBench.cpp DEPS AppCore Media Qt6::Core)
