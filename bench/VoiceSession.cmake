orvek_bench(bench_voice_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/VoiceSessionBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS VoiceMode Voice Media Platform PlatformNet Qt6::Core)
