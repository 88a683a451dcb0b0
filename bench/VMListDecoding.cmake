orvek_bench(bench_vm_list_decoding SOURCES ${CMAKE_CURRENT_LIST_DIR}/VMListDecodingBench.cpp DEPS DrevanWire)
