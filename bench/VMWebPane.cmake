orvek_bench(bench_vm_web_pane SOURCES ${CMAKE_CURRENT_LIST_DIR}/VMWebPaneBench.cpp
            DEPS VMWeb WebEngine TerminalCore TestSupport Platform Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets)
