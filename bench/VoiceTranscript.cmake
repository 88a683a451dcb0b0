if(TARGET TestSupport)
  orvek_bench(bench_voice_transcript SOURCES ${CMAKE_CURRENT_LIST_DIR}/VoiceTranscriptBench.cpp
              ${CMAKE_CURRENT_LIST_DIR}/WidgetBenchMain.cpp DEPS VoiceMode TestSupport Qt6::Widgets)
endif()
