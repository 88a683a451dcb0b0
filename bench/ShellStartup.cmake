# The start-up benchmark launches the shipped program and, in turn with it, a minimal Qt window built from
# MinimalWindowPeer.cpp; building the benchmark builds both.
add_executable(bench_minimal_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/MinimalWindowPeer.cpp)
target_link_libraries(bench_minimal_window PRIVATE orvek_options Qt6::Widgets)
set_target_properties(bench_minimal_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
orvek_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellStartupBench.cpp DEPS Platform TestSupport)
add_dependencies(bench_shell_startup bench_minimal_window orvek)
