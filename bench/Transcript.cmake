orvek_bench(bench_transcript SOURCES ${CMAKE_CURRENT_LIST_DIR}/TranscriptBench.cpp DEPS Transcript)
