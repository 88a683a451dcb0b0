# The start-up benchmark launches the shipped program and, in turn with it, a minimal Qt window built from
# MinimalWindowPeer.cpp and the app's first picture painted by one widget (PaintedWindowPeer.cpp); building the
# benchmark builds all three.
add_executable(bench_minimal_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/MinimalWindowPeer.cpp)
target_link_libraries(bench_minimal_window PRIVATE orvek_options Qt6::Widgets)
set_target_properties(bench_minimal_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
orvek_bench(bench_shell_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellStartupBench.cpp ${CMAKE_CURRENT_LIST_DIR}/CoreBenchMain.cpp DEPS Platform TestSupport)
add_executable(bench_painted_window EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/PaintedWindowPeer.cpp)
target_link_libraries(bench_painted_window PRIVATE orvek_options Qt6::Widgets Qt6::Svg PlatformWidgets)
target_compile_definitions(bench_painted_window
  PRIVATE ORVEK_BENCH_ICONS_DIR="${PROJECT_SOURCE_DIR}/App/Resources/node_modules/lucide-static/icons")
set_target_properties(bench_painted_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
add_dependencies(bench_shell_startup bench_minimal_window bench_painted_window orvek)
