# Build settings and helpers shared by every module.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(WIN32)
  set(VQ_WINDOWS ON)
  # Test programs compile at -O1 beside -O3 libraries. With GCC's
  # interprocedural register allocation (-fipa-ra, on from -O2) an -O3 caller
  # trusts the registers its own copy of an inline function leaves alone; the
  # linker may keep a test's -O1 copy instead, which uses them. Off, the
  # levels mix safely.
  add_compile_options(-fno-ipa-ra)
  enable_language(RC)
  # ANSI Win32 calls throughout, as the drive's tools always used.
  add_compile_definitions(WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
  # GoogleTest from the Debian source package, built for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(VQ_32BIT ON)
  endif()
  set(VQ_WINE_RUN ${CMAKE_SOURCE_DIR}/testing/wine/wine-run)
  # ctest starts every Windows test executable through Wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ_WINE_RUN})
else()
  set(VQ_WINDOWS OFF)
  find_package(GTest CONFIG REQUIRED)
  find_package(benchmark CONFIG)
  option(VQ_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
  # The fuzz tree (clang): libFuzzer targets only, run for a bounded time.
  option(VQ_FUZZ "Build the libFuzzer targets (clang)" OFF)
  if(VQ_FUZZ)
    set(VQ_SANITIZE OFF)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(VQ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# vq_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>] [SHARDS <n>])
# One ctest entry per test executable: under Wine every entry is a process launch.
# SHARDS: a long program as n entries, each running its share of the cases
# (GoogleTest's sharding), so that it does not end a parallel run alone; the
# entries are <name>_shard<i>.
function(vq_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VQ_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(VQ_WINDOWS)
    # What a test checks does not need -O3; its compile time does.
    target_compile_options(${name} PRIVATE -O1)
  endif()
  if(VQ_32BIT)
    # 32-bit programs do not start here: the i686 tree checks the deliverables
    # and their libraries; a test program is built only when asked for by name.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  set(tests ${name})
  if(T_SHARDS GREATER 1)
    set(tests "")
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${name}_shard${i} COMMAND ${name} --gtest_brief=1)
      set_property(TEST ${name}_shard${i} PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${i})
      list(APPEND tests ${name}_shard${i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  # A fresh tree has no measured times: a test given a long timeout is a long
  # one, started first so that it does not end a parallel run alone.
  set(cost 0)
  if(T_TIMEOUT)
    set(cost ${T_TIMEOUT})
  else()
    set(T_TIMEOUT 300)
  endif()
  if(VQ_WINDOWS)
    list(APPEND T_LABELS wine)
  else()
    list(APPEND T_LABELS native)
  endif()
  foreach(t ${tests})
    set_tests_properties(${t} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} COST ${cost})
    # Tests that plug emulated drives (drive letters, the storage keys, the
    # suite's mutex) each run in a Wine lane of their own.
    if(VQ_WINDOWS AND ("vq_testing_drive" IN_LIST T_LIBS OR "vq_testing_fingers" IN_LIST T_LIBS))
      vq_wine_lane(${t})
    endif()
  endforeach()
endfunction()

# vq_wine_lane(<test>): the test runs in a Wine lane of its own (a copy of the
# prefix with its own server and display; see testing/wine/wine-env.sh):
# what one prefix holds once (drive letters, registry keys, named mutexes,
# the screen, the foreground) is then its alone, and such tests run side by
# side.
function(vq_wine_lane name)
  if(NOT VQ_WINDOWS OR NOT VQ_RUNS_TESTS)
    return()
  endif()
  if(NOT TEST ${name})
    message(FATAL_ERROR "vq_wine_lane: no test ${name} (a sharded test's entries are <name>_shard<i>)")
  endif()
  get_test_property(${name} RESOURCE_GROUPS groups)
  if(NOT groups)
    set_property(TEST ${name} PROPERTY RESOURCE_GROUPS winelane:1)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT VQ_WINE_LANE=1)
  endif()
endfunction()

# vq_mailserver_test(<test>): <test> runs against the mail servers that
# testing/mailservers starts for the tests that need them (win64 tree); it
# finds their folder in VQ_MAILSERVERS. Here, not in that folder, so that
# modules may call it whichever order they are added in.
set(VQ_MAILSERVERS_STATE ${CMAKE_BINARY_DIR}/mailservers)
function(vq_mailserver_test name)
  if(NOT VQ_WINDOWS OR VQ_32BIT)
    return()
  endif()
  get_test_property(${name} RESOURCE_LOCK locks)
  if(NOT locks)
    set(locks "")
  endif()
  list(APPEND locks mailservers)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED mailservers RESOURCE_LOCK "${locks}")
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VQ_MAILSERVERS=${VQ_MAILSERVERS_STATE}")
endfunction()

# vq_fuzz(<name> SOURCES <files...> [LIBS <targets...>] [SECONDS <n>] [SEEDS <dir>])
# A libFuzzer target (LLVMFuzzerTestOneInput). In the fuzz tree it is built
# and run as a test for a bounded time from the seed folder; elsewhere it is
# not built.
function(vq_fuzz name)
  cmake_parse_arguments(F "" "SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VQ_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
           COMMAND sh -c "mkdir -p '${corpus}' && exec \"$0\" -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${F_SEEDS}"
                   $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${F_SECONDS}0)
endfunction()

# vq_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
# Google Benchmark programs (names end in _bench): built in the native trees;
# `./suite bench` runs them from a tree without sanitizers.
function(vq_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(VQ_WINDOWS OR VQ_FUZZ OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY VQ_BENCHMARKS ${name})
endfunction()

# vq_import_library(<target> <dll base name> <export lines>)
# An INTERFACE target carrying an import library made from an export list,
# for the outside DLLs the programs bind by name or ordinal whatever stands
# behind them. Sets <target>_DEF to the written export list.
function(vq_import_library target dll exports)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${dll}.def)
  file(WRITE ${def} "LIBRARY ${dll}.dll\nEXPORTS\n${exports}")
  string(REGEX REPLACE "-gcc(-posix)?$" "-dlltool" dlltool ${CMAKE_C_COMPILER})
  set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}.dll.a)
  # -k: the DLL's names carry no __stdcall argument size.
  add_custom_command(OUTPUT ${implib} COMMAND ${dlltool} -k -d ${def} -l ${implib} DEPENDS ${def})
  add_custom_target(${target}_implib DEPENDS ${implib})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} INTERFACE ${implib})
  add_dependencies(${target} ${target}_implib)
  set(${target}_DEF ${def} PARENT_SCOPE)
endfunction()

# The drive's factory access keys, settings of the build shared by the
# programs that write or try them and by the emulated drive: the 4-digit key
# of the private unit's rights and the key of LUN 0's write right. Targets
# that need them link vq_factory_keys.
set(VQ_FACTORY_KEY "9460" CACHE STRING "Factory access key of the private unit (4 ASCII digits)")
set(VQ_FACTORY_LUN0_WRITE_KEY "ZEPHRONALKIDWES" CACHE STRING "Factory key of LUN 0's write right (at most 16 characters)")
if(NOT VQ_FACTORY_KEY MATCHES "^[0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "VQ_FACTORY_KEY must be 4 ASCII digits")
endif()
if(NOT VQ_FACTORY_LUN0_WRITE_KEY MATCHES "^[!-~]+$" OR VQ_FACTORY_LUN0_WRITE_KEY MATCHES "^.................")
  message(FATAL_ERROR "VQ_FACTORY_LUN0_WRITE_KEY must be 1 to 16 printable ASCII characters")
endif()
add_library(vq_factory_keys INTERFACE)
target_compile_definitions(vq_factory_keys INTERFACE
  VQ_FACTORY_KEY="${VQ_FACTORY_KEY}" VQ_FACTORY_LUN0_WRITE_KEY="${VQ_FACTORY_LUN0_WRITE_KEY}")
