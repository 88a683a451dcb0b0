orvek_bench(bench_recording_capture SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingCaptureBench.cpp DEPS Recording Media)
