orvek_bench(bench_many_vms_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManyVMsStartupBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS Platform)
