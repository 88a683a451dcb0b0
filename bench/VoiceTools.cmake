if(TARGET TestSupport)
  orvek_bench(bench_voice_tools SOURCES ${CMAKE_CURRENT_LIST_DIR}/VoiceToolsBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp
              DEPS VoiceTools TestSupport Qt6::Core Qt6::Network)
endif()
