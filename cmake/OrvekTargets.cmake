# Helpers that every module uses to declare its library, its tests and its benchmarks.
#
# A module folder holds its sources (Foo.h beside Foo.cpp, sub-folders allowed) and its tests in tests/. A sub-folder
# with a CMakeLists.txt of its own is another module (Platform/Net, App/Shell, ...) and is left to it.
# Sources are globbed so that adding a file needs no CMake edit.
#
# Boundaries: a module's headers are reachable as "Module/Foo.h" only through its own include root, a folder under the
# build tree holding links to just that module's headers. A target sees the include roots of the modules it links, so
# including a header of a module that is not a declared dependency fails to compile.

set(ORVEK_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-missing-field-initializers)
if(ORVEK_WERROR)
  # GCC 12 reports these flow warnings from inside its own inlined string and optional code on correct programs
  # (string concatenation, moved-from optionals); they stay visible as warnings but do not fail the build.
  list(APPEND ORVEK_WARNINGS -Werror -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=restrict
       -Wno-error=maybe-uninitialized)
endif()

add_library(orvek_options INTERFACE)
target_compile_options(orvek_options INTERFACE ${ORVEK_WARNINGS})
target_compile_definitions(orvek_options INTERFACE QT_NO_KEYWORDS)
if(ORVEK_SANITIZE)
  target_compile_options(orvek_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvek_options INTERFACE -fsanitize=address,undefined)
endif()

# Headers that nearly every translation unit reads; precompiled once per target.
set(ORVEK_COMMON_PCH <string> <vector> <optional> <memory> <functional> <QtCore/QObject> <QtCore/QString>
    <boost/json.hpp> <QCoroTask>)

set(_orvek_skip_dirs "tests|mains|resources|fixtures|node_modules")

# _orvek_module_files(<out_sources> <out_headers>): the module's files in the current source folder, without tests
# and without sub-folders that are modules of their own.
function(_orvek_module_files out_src out_hdr)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE child_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(srcs)
  set(hdrs)
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    if(rel MATCHES "(^|/)(${_orvek_skip_dirs})/" OR rel STREQUAL "main.cpp")
      continue()
    endif()
    set(own TRUE)
    foreach(cl IN LISTS child_lists)
      get_filename_component(child ${cl} DIRECTORY)
      string(FIND "${f}" "${child}/" at)
      if(at EQUAL 0)
        set(own FALSE)
      endif()
    endforeach()
    if(NOT own)
      continue()
    endif()
    if(f MATCHES "\\.h$")
      list(APPEND hdrs ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  set(${out_src} ${srcs} PARENT_SCOPE)
  set(${out_hdr} ${hdrs} PARENT_SCOPE)
endfunction()

# _orvek_include_root(<target> <headers>): links the headers, under their path from the repository root, into the
# target's own include folder and makes it the target's public include path.
function(_orvek_include_root target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(h IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${h})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${h} ${root}/${rel} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# orvek_module(NAME [deps...] [PUBLIC deps...] [PRIVATE deps...] [PCH headers...] [NO_PCH])
# Declares the static library of a module folder. A dependency is PRIVATE (only the module's sources see its headers)
# unless it is listed under PUBLIC, which is for the modules and libraries whose headers the module's own headers
# include. Dependencies listed before any keyword are PRIVATE. scripts/check-deps.sh checks the includes against
# these lists.
function(orvek_module name)
  cmake_parse_arguments(ARG "NO_PCH" "" "PUBLIC;PRIVATE;PCH" ${ARGN})
  list(APPEND ARG_PRIVATE ${ARG_UNPARSED_ARGUMENTS})
  _orvek_module_files(srcs hdrs)
  if(NOT srcs)
    # A module that holds no code yet still builds one object, so that others can link it.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "namespace orvek_module_${name} { int present = 1; }\n")
    endif()
    list(APPEND srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_link_libraries(${name} PUBLIC orvek_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  # The module's tests see what its sources see (orvek_module_tests).
  set_property(TARGET ${name} PROPERTY ORVEK_PRIVATE_DEPS ${ARG_PRIVATE})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  if(ORVEK_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVEK_UNITY_BATCH})
    # In a unity file every source is an included file, so GCC would report each file-local type used by another
    # type of that source; the warning means nothing there.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  _orvek_include_root(${name} ${hdrs})
  if(NOT ARG_NO_PCH)
    target_precompile_headers(${name} PRIVATE ${ORVEK_COMMON_PCH} ${ARG_PCH})
  endif()
endfunction()

# orvek_module_tests(MODULE [DEPS ...] [SHARDS n] [GUI])
# All tests/*Tests.cpp of a module form one test program, build/tests/<MODULE>Tests. It links the module with its
# private dependencies too, so the tests see what the module's sources see; DEPS adds what only the tests use. CTest
# runs it in SHARDS parts (GoogleTest's sharding), so a long module does not hold up the run. The program gets a
# QApplication on the offscreen platform when the module is a GUI module or holds a *WidgetTests.cpp /
# *WidgetsTests.cpp file.
function(orvek_module_tests module)
  if(NOT ORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;NO_PCH" "SHARDS" "DEPS;PCH" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Tests.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Support.cpp)
  if(NOT tests)
    return()
  endif()
  set(main_lib orvek_test_main)
  if(ARG_GUI)
    set(main_lib orvek_test_main_gui)
  endif()
  foreach(t IN LISTS tests)
    if(t MATCHES "Widgets?Tests\\.cpp$")
      set(main_lib orvek_test_main_gui)
    endif()
  endforeach()
  set(exe ${module}Tests)
  add_executable(${exe} ${tests} ${helpers})
  get_target_property(module_private ${module} ORVEK_PRIVATE_DEPS)
  if(NOT module_private)
    set(module_private)
  endif()
  target_link_libraries(${exe} PRIVATE ${module} ${module_private} ${ARG_DEPS} TestSupport ${main_lib} GTest::gtest
    GTest::gmock)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(${exe} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  if(NOT ARG_NO_PCH)
    target_precompile_headers(${exe} PRIVATE ${ORVEK_COMMON_PCH} <gtest/gtest.h> ${ARG_PCH})
  endif()
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;ORVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVEK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(shards EQUAL 1)
    add_test(NAME ${module} COMMAND ${exe} --gtest_color=no)
    set_tests_properties(${module} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env}")
  else()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${module}.${i} COMMAND ${exe} --gtest_color=no)
      set_tests_properties(${module}.${i} PROPERTIES TIMEOUT 600
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
endfunction()

# orvek_bench(NAME SOURCES ... DEPS ...)
function(orvek_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvek_options ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
