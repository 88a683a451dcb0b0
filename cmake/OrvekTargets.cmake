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

# mold links the test programs and the app in a fraction of the default linker's time. --no-fork makes it return only
# once it has let go of the output, so the program can be started right after the build ("Text file busy" otherwise).
if(ORVEK_MOLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=mold" ORVEK_HAVE_MOLD)
  if(ORVEK_HAVE_MOLD)
    add_link_options(-fuse-ld=mold LINKER:--no-fork)
  endif()
endif()

# The line tables of some 150 linked programs (tests, benchmarks, fuzz targets) took most of a build folder's disk;
# stored compressed they take half as much, for a tenth of a second per link. gdb and libdw read them as they are.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" ORVEK_HAVE_COMPRESSED_DEBUG)
if(ORVEK_HAVE_COMPRESSED_DEBUG)
  add_link_options(LINKER:--compress-debug-sections=zlib)
endif()

add_library(orvek_options INTERFACE)
target_compile_options(orvek_options INTERFACE ${ORVEK_WARNINGS})
# Source paths in __FILE__ and source_location (every test assertion, test registration and soft assertion) are written
# relative to the checkout. Unity files include their sources by absolute path, so without this every test translation
# unit preprocessed differently in each clone and work tree, and ccache shared none of them between checkouts.
target_compile_options(orvek_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_compile_definitions(orvek_options INTERFACE QT_NO_KEYWORDS)
# GCC collects its garbage each time its heap has grown by a third or so, about a tenth of the compile time of our
# larger translation units. Collecting first at 1 GB, then each time the heap has quadrupled, is an eighth faster; a
# compiler process then peaks at about 1.8 GB (CI machines have 12 GB per core).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orvek_options INTERFACE --param=ggc-min-expand=300 --param=ggc-min-heapsize=1048576)
endif()
# Frame pointers in every function, so the profiler's sampler can walk any thread's stack of our own code.
target_compile_options(orvek_options INTERFACE -fno-omit-frame-pointer)
# The hardening the distribution builds its own packages with (dpkg-buildflags with hardening=+all), in every build of
# the project, CI's, the sanitizer and the fuzz builds included: stack protection, format strings that cannot come
# from data, relocations made read-only and all bound at load (relro, bind-now), and programs that are
# position-independent (orvek_hardened_program). The C library's checked string and memory functions
# (_FORTIFY_SOURCE) need the optimiser, so the code compiled without it goes without them (a Debug build, the test
# programs' own sources: orvek_unoptimised), and so do the sanitizer builds, whose checks they would bypass.
target_compile_options(orvek_options INTERFACE -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(orvek_options INTERFACE LINKER:-z,relro LINKER:-z,now)
if(NOT ORVEK_SANITIZE AND NOT ORVEK_FUZZ)
  target_compile_options(orvek_options INTERFACE
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:$<TARGET_PROPERTY:ORVEK_UNOPTIMISED>>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# orvek_unoptimised(<target>): the target's own sources are compiled with ORVEK_TEST_OPT (last on the command line, so
# it wins over the build type's -O2), and without the checked functions when that turns the optimiser off.
function(orvek_unoptimised target)
  target_compile_options(${target} PRIVATE ${ORVEK_TEST_OPT})
  if(ORVEK_TEST_OPT MATCHES "(^|;| )-O0( |;|$)")
    set_target_properties(${target} PROPERTIES ORVEK_UNOPTIMISED ON)
  endif()
endfunction()

# orvek_hardened_program(<target>): a program the package installs, linked position-independent (-pie) whatever the
# compiler's default.
function(orvek_hardened_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

if(ORVEK_SANITIZE)
  target_compile_options(orvek_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvek_options INTERFACE -fsanitize=address,undefined)
  # For libraries that call classes defined in a module loaded at run time: the checks of a dynamic type name the
  # class's type information, which only the module holds, so a program linking such a library would not link.
  # Linked after orvek_options, so it comes after its -fsanitize on the command line.
  add_library(orvek_no_dynamic_type_checks INTERFACE)
  target_compile_options(orvek_no_dynamic_type_checks INTERFACE -fno-sanitize=vptr)
endif()

# Headers that nearly every translation unit reads, precompiled.
set(ORVEK_COMMON_PCH <string> <vector> <optional> <memory> <functional> <QtCore/QObject> <QtCore/QString>
    <boost/json.hpp> <QCoroTask>)

# With GCC the libraries share one precompiled header and the test programs another, instead of one per target: each
# costs as much as a large translation unit and fills ~150 MB. Both are built with only the definitions that every
# target has (Qt Core's), as GCC uses a precompiled header only when every macro defined for it is defined the same way
# for the file that uses it; -Winvalid-pch (an error with ORVEK_WERROR) reports a target where that no longer holds.
# Other compilers keep one per target.
# The two shared ones also hold the standard, Qt Core, Gui and Widgets headers that many of our files include: a
# translation unit that would parse them is about four seconds faster, one that does not loses next to nothing. Those
# headers test none of the definitions that only some targets have (QT_WIDGETS_LIB and the like; QtTest's do, so it
# stays out), and only their include folders are given to the precompiled header's own target.
set(ORVEK_SHARED_PCH_EXTRA <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <filesystem> <fstream> <limits> <map>
    <mutex> <set> <stdexcept> <string_view> <thread> <unordered_map> <unordered_set> <utility> <variant>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QEvent> <QtCore/QFile>
    <QtCore/QPointer> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUuid>
    <QtGui/QAction> <QtGui/QClipboard> <QtGui/QGuiApplication> <QtGui/QImage> <QtGui/QKeyEvent> <QtGui/QMouseEvent>
    <QtGui/QPainter> <QtGui/QPainterPath>
    <QtWidgets/QAbstractButton> <QtWidgets/QApplication> <QtWidgets/QDialog> <QtWidgets/QFrame> <QtWidgets/QHBoxLayout>
    <QtWidgets/QLabel> <QtWidgets/QLineEdit> <QtWidgets/QMainWindow> <QtWidgets/QMenu> <QtWidgets/QMessageBox>
    <QtWidgets/QPlainTextEdit> <QtWidgets/QProgressBar> <QtWidgets/QPushButton> <QtWidgets/QScrollArea>
    <QtWidgets/QScrollBar> <QtWidgets/QToolButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>)
set(ORVEK_SHARED_PCH OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ORVEK_SHARED_PCH ON)
  set(_orvek_pch_stub ${PROJECT_BINARY_DIR}/orvek_pch.cpp)
  if(NOT EXISTS ${_orvek_pch_stub})
    file(WRITE ${_orvek_pch_stub} "namespace orvek_pch { int present = 1; }\n")
  endif()
  add_library(orvek_pch STATIC ${_orvek_pch_stub})
  target_link_libraries(orvek_pch PRIVATE orvek_options Qt6::Core QCoro6::Core orvek_boost_json)
  target_include_directories(orvek_pch SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(orvek_pch PRIVATE ${ORVEK_COMMON_PCH} ${ORVEK_SHARED_PCH_EXTRA})
  if(ORVEK_BUILD_TESTS)
    add_library(orvek_test_pch STATIC ${_orvek_pch_stub})
    target_link_libraries(orvek_test_pch PRIVATE orvek_options Qt6::Core QCoro6::Core orvek_boost_json GTest::gtest)
    target_include_directories(orvek_test_pch SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
    target_precompile_headers(orvek_test_pch PRIVATE ${ORVEK_COMMON_PCH} <gtest/gtest.h> ${ORVEK_SHARED_PCH_EXTRA})
    orvek_unoptimised(orvek_test_pch)
  endif()
endif()

# _orvek_precompile(<target> <shared pch target> <extra headers...>): the precompiled header of a module or test
# program; the shared one unless the target adds headers of its own.
function(_orvek_precompile target shared)
  if(ORVEK_SHARED_PCH AND NOT ARGN)
    target_precompile_headers(${target} REUSE_FROM ${shared})
  elseif(shared STREQUAL "orvek_test_pch")
    target_precompile_headers(${target} PRIVATE ${ORVEK_COMMON_PCH} <gtest/gtest.h> ${ARGN})
  else()
    target_precompile_headers(${target} PRIVATE ${ORVEK_COMMON_PCH} ${ARGN})
  endif()
endfunction()

set(_orvek_skip_dirs "tests|desktop|mains|resources|fixtures|node_modules")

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
    # ORVEK_MODULE_EXCLUDE: files of the folder that this configuration leaves out (a regular expression).
    if(ORVEK_MODULE_EXCLUDE AND rel MATCHES "${ORVEK_MODULE_EXCLUDE}")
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

# _orvek_automoc(<target> <files...>): runs moc for the target only when one of its files declares a meta-object
# (Q_OBJECT, Q_GADGET, Q_NAMESPACE); otherwise each build would compile an empty moc file over the precompiled header.
# A source includes the moc file of its header at its end (`#include "moc_Foo.cpp"`), so the meta-object code is
# compiled in the source's unity translation unit, whose headers are parsed already, instead of in the target's
# mocs_compilation.cpp, which would parse them all again.
function(_orvek_automoc target)
  foreach(f IN LISTS ARGN)
    file(STRINGS ${f} meta REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
    if(meta)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# orvek_module(NAME [deps...] [PUBLIC deps...] [PRIVATE deps...] [PCH headers...] [NO_PCH])
# Declares the static library of a module folder. A dependency is PRIVATE (only the module's sources see its headers)
# unless it is listed under PUBLIC, which is for the modules and libraries whose headers the module's own headers
# include. Dependencies listed before any keyword are PRIVATE. scripts/check-deps.sh checks the includes against
# these lists.
function(orvek_module name)
  cmake_parse_arguments(ARG "NO_PCH;LOADABLE" "" "PUBLIC;PRIVATE;PCH" ${ARGN})
  list(APPEND ARG_PRIVATE ${ARG_UNPARSED_ARGUMENTS})
  _orvek_module_files(srcs hdrs)
  if(ARG_LOADABLE)
    _orvek_loadable_module(${name} "${srcs}" "${hdrs}" ${ARG_PUBLIC} ${ARG_PRIVATE})
    return()
  endif()
  if(NOT srcs)
    # A module that holds no code yet still builds one object, so that others can link it.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "namespace orvek_module_${name} { int present = 1; }\n")
    endif()
    list(APPEND srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  set_property(TARGET ${name} PROPERTY ORVEK_MODULE TRUE)
  # Which module a source file belongs to (the fuzz build instruments single files of a module).
  set_property(GLOBAL APPEND PROPERTY ORVEK_MODULE_FOLDERS "${CMAKE_CURRENT_SOURCE_DIR}=${name}")
  target_link_libraries(${name} PUBLIC orvek_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  # The module's tests see what its sources see (orvek_module_tests).
  set_property(TARGET ${name} PROPERTY ORVEK_PRIVATE_DEPS ${ARG_PRIVATE})
  _orvek_automoc(${name} ${srcs} ${hdrs})
  if(ORVEK_UNITY)
    _orvek_unity_groups(${name} ${ORVEK_UNITY_BATCH} LOCAL_ONLY ${srcs})
  endif()
  _orvek_include_root(${name} ${hdrs})
  if(NOT ARG_NO_PCH)
    _orvek_precompile(${name} orvek_pch ${ARG_PCH})
  endif()
endfunction()

# _orvek_loadable_module(<name> <sources> <headers> <deps...>): a module whose code the program does not link but loads
# (LOADABLE: orvek_loadable_program_module makes the loadable file of it). Its objects are position-independent, and
# they see the headers of the modules they use without linking them: loaded, the code reaches those modules in the
# program itself, which exports what it uses (orvek_program_exports_for). A program or test that links the target
# itself gets the objects and the modules they need, as with any module.
function(_orvek_loadable_module name srcs hdrs)
  add_library(${name} OBJECT ${srcs} ${hdrs})
  set_property(GLOBAL APPEND PROPERTY ORVEK_MODULE_FOLDERS "${CMAKE_CURRENT_SOURCE_DIR}=${name}")
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PUBLIC orvek_options)
  set(external)
  set(modules)
  set(seen)
  set(stack ${ARGN})
  while(stack)
    list(POP_FRONT stack dep)
    if(dep MATCHES "^\\$<LINK_ONLY:([^>$]+)>$")
      set(dep ${CMAKE_MATCH_1})
    endif()
    if(dep IN_LIST seen OR dep MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${dep})
    if(NOT TARGET ${dep})
      continue()
    endif()
    get_target_property(is_module ${dep} ORVEK_MODULE)
    if(is_module)
      list(APPEND modules ${dep})
      target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
      get_target_property(public ${dep} INTERFACE_LINK_LIBRARIES)
      if(public)
        list(APPEND stack ${public})
      endif()
    else()
      list(APPEND external ${dep})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES external)
  list(REMOVE_ITEM external orvek_options)
  target_link_libraries(${name} PRIVATE ${external})
  set_property(TARGET ${name} PROPERTY ORVEK_EXTERNAL_DEPS ${external})
  set_property(TARGET ${name} PROPERTY ORVEK_MODULE_CLOSURE ${modules})
  # What links the objects in links what they use (of the modules this configuration builds: without ORVEK_FIXTURES
  # there is no Fixtures module, and the objects that would use it are left out).
  set(present)
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      list(APPEND present ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} INTERFACE ${present})
  set_property(TARGET ${name} PROPERTY ORVEK_PRIVATE_DEPS ${present})
  _orvek_automoc(${name} ${srcs} ${hdrs})
  _orvek_include_root(${name} ${hdrs})
endfunction()

# orvek_loadable_program_module(<module> <file name> <program>): the shared library <file name> (lib/orvek/ in the
# build folder, beside bin/) of the LOADABLE module <module>, which <program> loads at run time. The program links
# the modules the loadable code uses and exports exactly the symbols of theirs that it uses: a build step reads the
# library's undefined symbols and writes the program's link options (keep each such symbol, export it) from those
# that the modules define, and the program's weak and unique inline objects the library shares (one static of an
# inline function, not two).
function(orvek_loadable_program_module module file program)
  set(lib ${file})
  add_library(${lib} MODULE $<TARGET_OBJECTS:${module}>)
  get_target_property(external ${module} ORVEK_EXTERNAL_DEPS)
  target_link_libraries(${lib} PRIVATE orvek_options ${external})
  set_target_properties(${lib} PROPERTIES PREFIX lib OUTPUT_NAME ${file}
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/orvek)
  get_target_property(closure ${module} ORVEK_MODULE_CLOSURE)
  set(archives)
  foreach(m IN LISTS closure)
    list(APPEND archives $<TARGET_FILE:${m}>)
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${lib}-imports)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(ORVEK_NM NAMES nm REQUIRED)
  add_custom_command(
    OUTPUT ${out}.rsp ${out}.list
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/module_imports.py --nm ${ORVEK_NM}
            --module $<TARGET_FILE:${lib}> --out ${out} ${archives}
    DEPENDS ${lib} ${closure} ${PROJECT_SOURCE_DIR}/cmake/module_imports.py
    COMMENT "Listing what ${file} uses of the program"
    VERBATIM)
  add_custom_target(${lib}-imports DEPENDS ${out}.rsp ${out}.list)
  set_target_properties(${lib} PROPERTIES ORVEK_IMPORTS ${out} ORVEK_MODULE_CLOSURE "${closure}")
  orvek_program_loads(${program} ${lib})
endfunction()

# orvek_program_loads(<program> <loadable library>): <program> (the app, or a test of the loading itself) links and
# exports what the library made by orvek_loadable_program_module uses of the program, so the library loads into it.
function(orvek_program_loads program lib)
  get_target_property(out ${lib} ORVEK_IMPORTS)
  get_target_property(closure ${lib} ORVEK_MODULE_CLOSURE)
  add_dependencies(${program} ${lib}-imports ${lib})
  target_link_libraries(${program} PRIVATE ${closure})
  target_link_options(${program} PRIVATE "@${out}.rsp" "LINKER:--dynamic-list=${out}.list")
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${out}.rsp ${out}.list)
endfunction()

# _orvek_unity_groups(<target> <batch> <files...>): batching sources into unity files saves reading Qt, the test
# framework and the module's headers once per file. Sources keep their helpers file-local (anonymous namespaces,
# statics) and some bring namespaces in with using-directives, which one unity file would mix up: a file is batched
# only with files that have the same using-directives and define none of the file-level names it defines (functions,
# types, aliases, constants written at the start of a line; a qualified member definition such as "void A::f(" names
# nothing file-local), at most <batch> files to a batch. With LOCAL_ONLY (library sources, whose overloaded public
# functions such as fromJson share names on purpose) only names that are file-local by rule count: those inside an
# anonymous namespace (from "namespace {" to its "}  // namespace"), statics, constants and aliases.
function(_orvek_unity_groups target batch)
  set(local_only FALSE)
  if(ARGV2 STREQUAL "LOCAL_ONLY")
    set(local_only TRUE)
    list(REMOVE_AT ARGN 0)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # In a unity file every source is an included file, so GCC would report each file-local type used by another
  # type of that source; the warning means nothing there. Clang has no such warning (and warns of the option).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(f IN LISTS ARGN)
    if(NOT f MATCHES "\\.cpp$")
      continue()
    endif()
    file(STRINGS ${f} usings REGEX "^[ \t]*using namespace [A-Za-z0-9_:]+;")
    list(TRANSFORM usings STRIP)
    list(SORT usings)
    string(MD5 key "${usings}")
    string(SUBSTRING ${key} 0 8 key)
    file(STRINGS ${f} defs REGEX "^namespace {|^}  // namespace$|^[A-Za-z_].*[A-Za-z0-9_][ ]*[({=[]")
    set(names)
    set(anonymous FALSE)
    foreach(line IN LISTS defs)
      if(line MATCHES "^namespace {")
        set(anonymous TRUE)
        continue()
      elseif(line MATCHES "^}  // namespace$")
        set(anonymous FALSE)
        continue()
      elseif(local_only AND NOT anonymous AND NOT line MATCHES "^(static|constexpr|const|inline constexpr|using) ")
        continue()
      endif()
      if(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
        list(APPEND names ${CMAKE_MATCH_1})
        continue()
      elseif(line MATCHES "^(TEST|namespace|using|template|return|if|for|while|switch|else|case|default|public|private|protected|extern|static_assert|typedef|Q_)")
        continue()
      elseif(line MATCHES "^(struct|class|union|enum class|enum) +([A-Za-z_][A-Za-z0-9_]*)")
        set(n ${CMAKE_MATCH_2})
      elseif(line MATCHES "(:?)([A-Za-z_~][A-Za-z0-9_]*)[ ]*[({=[]")
        if(CMAKE_MATCH_1)
          continue()
        endif()
        set(n ${CMAKE_MATCH_2})
      else()
        continue()
      endif()
      if(NOT n MATCHES "^[A-Z0-9_]+$")  # a macro such as MATCHER_P, not a name
        list(APPEND names ${n})
      endif()
    endforeach()
    if(NOT DEFINED batches_${key})
      set(batches_${key} 0)
    endif()
    set(b 0)
    while(TRUE)
      if(b EQUAL batches_${key})
        math(EXPR batches_${key} "${batches_${key}} + 1")
        set(count_${key}_${b} 0)
        set(names_${key}_${b})
      endif()
      set(clash FALSE)
      foreach(n IN LISTS names)
        if(n IN_LIST names_${key}_${b})
          set(clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT clash AND count_${key}_${b} LESS batch)
        break()
      endif()
      math(EXPR b "${b} + 1")
    endwhile()
    math(EXPR count_${key}_${b} "${count_${key}_${b}} + 1")
    list(APPEND names_${key}_${b} ${names})
    set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${key}_${b})
  endforeach()
endfunction()

# orvek_module_tests(MODULE [DEPS ...] [SHARDS n] [COST seconds] [REALTIME filter] [GUI])
# All tests/*Tests.cpp of a module form one test program, build/tests/<MODULE>Tests. It links the module with its
# private dependencies too, so the tests see what the module's sources see; DEPS adds what only the tests use. CTest
# runs it in SHARDS parts (GoogleTest's sharding), so a long module does not hold up the run, and starts the programs
# with the highest COST first. The program gets a QApplication on the offscreen platform when the module is a GUI
# module or holds a *WidgetTests.cpp / *WidgetsTests.cpp file. REALTIME names (as a GoogleTest filter) the tests that
# play and hear audio at wall-clock pace and judge what arrived: they run as their own entry, <MODULE>.realtime, with
# nothing else beside them (first, so the run has no gap waiting for them), since on two busy cores a starved
# pipeline drops pieces a real machine would not.
function(orvek_module_tests module)
  if(NOT ORVEK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;NO_PCH;DESKTOP" "SHARDS;COST;REALTIME" "DEPS;PCH" ${ARGN})
  # DESKTOP: the journeys in desktop/, one program run on a private X server with a window manager at each screen size
  # (TestSupport/mains/TestMainDesktop.cpp); they share the module's test helpers in tests/.
  set(dir tests)
  if(ARG_DESKTOP)
    set(dir desktop)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*Tests.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Support.cpp)
  if(ARG_DESKTOP)
    file(GLOB desktop_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*.h
      ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*Support.cpp)
    list(APPEND helpers ${desktop_helpers})
  endif()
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
  if(ARG_DESKTOP)
    set(main_lib orvek_test_main_desktop)
    set(exe ${module}DesktopTests)
  endif()
  add_executable(${exe} ${tests} ${helpers})
  get_target_property(module_private ${module} ORVEK_PRIVATE_DEPS)
  if(NOT module_private)
    set(module_private)
  endif()
  # Every test program links the network module's code (the app's program loads it as a module instead).
  target_link_libraries(${exe} PRIVATE orvek_allocator orvek_gui_drawing ${module} ${module_private} ${ARG_DEPS} TestSupport
    ${main_lib} PlatformNetTransport GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  # The shared test header is built the same way.
  orvek_unoptimised(${exe})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  _orvek_automoc(${exe} ${tests} ${helpers})
  if(NOT ARG_NO_PCH)
    _orvek_precompile(${exe} orvek_test_pch ${ARG_PCH})
  endif()
  if(ORVEK_UNITY)
    _orvek_unity_groups(${exe} ${ORVEK_UNITY_TEST_BATCH} ${tests} ${helpers})
  endif()
  set(shards 1)
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  # COST: about how many seconds the program (each shard) runs on two busy cores. CTest starts the costliest first, so
  # on a fresh checkout, which has no timings of earlier runs, the long programs do not start last and hold up the end.
  set(cost 0)
  if(ARG_COST)
    set(cost ${ARG_COST})
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;ORVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVEK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_DESKTOP)
    foreach(size 900x700 1920x1080)
      add_test(NAME ${module}.desktop.${size} COMMAND ${exe} --gtest_color=no)
      set_tests_properties(${module}.desktop.${size} PROPERTIES TIMEOUT 600 COST ${cost}
        ENVIRONMENT "${env};ORVEK_DESKTOP_SIZE=${size}")
    endforeach()
    return()
  endif()
  set(filter)
  if(ARG_REALTIME)
    set(filter "--gtest_filter=-${ARG_REALTIME}")
    add_test(NAME ${module}.realtime COMMAND ${exe} --gtest_color=no "--gtest_filter=${ARG_REALTIME}")
    set_tests_properties(${module}.realtime PROPERTIES TIMEOUT 600 ENVIRONMENT "${env}" RUN_SERIAL TRUE COST 1000)
  endif()
  if(shards EQUAL 1)
    add_test(NAME ${module} COMMAND ${exe} --gtest_color=no ${filter})
    set_tests_properties(${module} PROPERTIES TIMEOUT 600 ENVIRONMENT "${env}" COST ${cost})
  else()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${module}.${i} COMMAND ${exe} --gtest_color=no ${filter})
      set_tests_properties(${module}.${i} PROPERTIES TIMEOUT 600 COST ${cost}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
  endif()
endfunction()

# orvek_bench(NAME SOURCES ... DEPS ... [NO_PCH] [NO_NETWORK])
# Benchmarks are left out of "all" and built by the "benchmarks" target, which scripts/test.sh builds after the tests
# have run, so they are compiled on every test run without holding up the test results.
add_custom_target(benchmarks)
function(orvek_bench name)
  cmake_parse_arguments(ARG "NO_PCH;NO_NETWORK" "" "SOURCES;DEPS" ${ARGN})
  # The widget benchmarks share one main (an offscreen application), the event-loop ones another (a core
  # application), each compiled once for all of them.
  foreach(kind widget core)
    if(kind STREQUAL "widget")
      set(file WidgetBenchMain)
      set(qt Qt6::Widgets)
    else()
      set(file CoreBenchMain)
      set(qt Qt6::Core)
    endif()
    set(main ${ARG_SOURCES})
    list(FILTER main INCLUDE REGEX "/${file}\\.cpp$")
    list(FILTER ARG_SOURCES EXCLUDE REGEX "/${file}\\.cpp$")
    if(main AND NOT TARGET orvek_${kind}_bench_main)
      add_library(orvek_${kind}_bench_main STATIC EXCLUDE_FROM_ALL ${main})
      target_link_libraries(orvek_${kind}_bench_main PRIVATE orvek_options ${qt} benchmark::benchmark)
    endif()
    if(main)
      list(APPEND ARG_DEPS orvek_${kind}_bench_main)
    endif()
  endforeach()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  add_dependencies(benchmarks ${name})
  # A benchmark links the network module's code, as the test programs do, and draws as the app does (NO_NETWORK: a
  # tool that links none of the project's libraries).
  target_link_libraries(${name} PRIVATE orvek_allocator orvek_options ${ARG_DEPS} benchmark::benchmark)
  if(NOT ARG_NO_NETWORK)
    target_link_libraries(${name} PRIVATE PlatformNetTransport orvek_gui_drawing)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  # A benchmark is compiled like the libraries, so it reads their precompiled header instead of parsing Qt and the
  # standard library again (NO_PCH: one built with other definitions, such as GStreamer's threading flags).
  if(ORVEK_SHARED_PCH AND NOT ARG_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM orvek_pch)
  endif()
endfunction()

# orvek_program_lookup_order(<target>): the dynamic loader looks each imported symbol up in the libraries of the
# program's scope in turn (its DT_NEEDED list, then their own dependencies, breadth first) until one defines it, and a
# start of the app binds some twenty thousand of them (its vtables' entries, Qt's own imports, the web engine's and Qt
# Quick's later), each step past a library that does not define the symbol a look at that library's hash table. The
# libraries that most lookups end in lead the list, right after the allocator (which must stay ahead of the C library
# and the C++ library to serve malloc and operator new), in about the order of how many lookups end in each: Qt Core,
# the C library, the C++ library, Qt Gui, GLib and ICU (Qt Core's), Qt Widgets, D-Bus and Qt's binding of it, the maths
# and unwinder libraries. The C library then also comes before the libraries that define some of its names again
# (libbsd's arc4random and closefrom, libresolv's), so every caller gets the C library's. Of Qt Core's and Qt D-Bus's
# own dependencies only those they name are listed, so the list adds no library the program would not load anyway.
# Sanitizer builds keep the default order, as their runtime must come first.
function(orvek_program_lookup_order target)
  if(ORVEK_SANITIZE)
    return()
  endif()
  set(first)
  if(TARGET mimalloc AND ORVEK_MIMALLOC)
    list(APPEND first "$<TARGET_LINKER_FILE:mimalloc>")
  endif()
  _orvek_needed_sonames(core_needs Qt6::Core)
  _orvek_needed_sonames(dbus_needs Qt6::DBus)
  list(APPEND first "$<TARGET_LINKER_FILE:Qt6::Core>" -l:libc.so.6 -lstdc++ "$<TARGET_LINKER_FILE:Qt6::Gui>")
  foreach(pattern "^libglib-2\\.0\\.so" "^libicuuc\\.so")
    foreach(soname IN LISTS core_needs)
      if(soname MATCHES "${pattern}")
        list(APPEND first "-l:${soname}")
      endif()
    endforeach()
  endforeach()
  list(APPEND first "$<TARGET_LINKER_FILE:Qt6::Widgets>")
  foreach(soname IN LISTS dbus_needs)
    if(soname MATCHES "^libdbus-1\\.so")
      list(APPEND first "-l:${soname}")
    endif()
  endforeach()
  list(APPEND first "$<TARGET_LINKER_FILE:Qt6::DBus>" -l:libm.so.6 -l:libgcc_s.so.1)
  # Options come before the objects on the link line, so these libraries lead the list.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${first} "LINKER:--pop-state")
endfunction()

# _orvek_needed_sonames(<out> <imported library target>): the sonames the library's DT_NEEDED entries name.
function(_orvek_needed_sonames out target)
  set(sonames)
  get_target_property(file ${target} LOCATION)
  find_program(ORVEK_OBJDUMP NAMES objdump)
  if(file AND ORVEK_OBJDUMP)
    execute_process(COMMAND ${ORVEK_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers ERROR_QUIET)
    string(REGEX MATCHALL "NEEDED +[^ \n]+" entries "${headers}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "NEEDED +" "" soname "${entry}")
      list(APPEND sonames ${soname})
    endforeach()
  endif()
  set(${out} ${sonames} PARENT_SCOPE)
endfunction()
