orvek_bench(bench_text_selection SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextSelectionBench.cpp
            DEPS TranscriptViews PlatformWidgets Platform Qt6::Widgets)
