orvek_bench(bench_voice_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/VoiceAudioBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS Voice Media Platform Qt6::Core)
