# The suite's modules: the top-level folders, each declared once in the root
# CMakeLists.txt with the modules it needs (its programs, libraries, tests
# and test tools together). Nothing is left out in silence: a module whose
# need is missing or filtered out stops the configure, and a module that
# uses another module's target without declaring it does too.
#
# Order does not matter: a target may be used before the module that makes
# it is added, since targets are resolved when the build is generated. What
# modules share at configure time lives in cmake/ (functions, settings) or on
# targets, read through generator expressions (an export list's file).

# Where vq_test builds its test programs (every tree but the fuzz tree), and
# where it also hands them to ctest (not in the i686 tree). Module files say
# `if(VQ_BUILDS_TESTS)` / `if(VQ_RUNS_TESTS)` around what they add to a test;
# vq_add_modules checks that vq_test still agrees.
if(VQ_FUZZ)
  set(VQ_BUILDS_TESTS OFF)
else()
  set(VQ_BUILDS_TESTS ON)
endif()
if(VQ_BUILDS_TESTS AND NOT VQ_32BIT)
  set(VQ_RUNS_TESTS ON)
else()
  set(VQ_RUNS_TESTS OFF)
endif()

# Optional tooling, said at configure time: the benchmarks need Google Benchmark.
if(NOT VQ_WINDOWS AND NOT VQ_FUZZ)
  if(TARGET benchmark::benchmark)
    set(VQ_BUILDS_BENCHMARKS ON)
  else()
    set(VQ_BUILDS_BENCHMARKS OFF)
    message(STATUS "Google Benchmark not found: the *_bench programs are not built (optional tooling)")
  endif()
else()
  set(VQ_BUILDS_BENCHMARKS OFF)
endif()

set(VQ_MODULE_FILTER "" CACHE STRING
    "Build only these modules (empty: every module); each one's needs must be in the list too")

# vq_module(<name> [NEEDS <module>...])
# Declares the module in folder <name> and the modules whose targets it uses.
function(vq_module name)
  cmake_parse_arguments(M "" "" "NEEDS" ${ARGN})
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vq_module(${name}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  get_property(declared GLOBAL PROPERTY VQ_MODULES)
  if(name IN_LIST declared)
    message(FATAL_ERROR "Module ${name} is declared twice")
  endif()
  if(name IN_LIST M_NEEDS)
    message(FATAL_ERROR "Module ${name} names itself among its needs")
  endif()
  set_property(GLOBAL APPEND PROPERTY VQ_MODULES ${name})
  set_property(GLOBAL PROPERTY VQ_MODULE_NEEDS_${name} "${M_NEEDS}")
endfunction()

# vq_add_modules(): checks the declarations against the folders and
# VQ_MODULE_FILTER, adds the modules, then checks that each module's targets
# use only its own, its needs' and the root's targets.
function(vq_add_modules)
  get_property(modules GLOBAL PROPERTY VQ_MODULES)

  # Every folder with a CMakeLists.txt is a declared module, and the reverse.
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${entry} AND EXISTS ${CMAKE_SOURCE_DIR}/${entry}/CMakeLists.txt
       AND NOT entry IN_LIST modules)
      message(FATAL_ERROR "The folder ${entry} holds a CMakeLists.txt but is no module: "
                          "declare it with vq_module(${entry} NEEDS ...) in the root CMakeLists.txt")
    endif()
  endforeach()
  set(problems "")
  foreach(module IN LISTS modules)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${module}/CMakeLists.txt)
      string(APPEND problems "\n  module ${module} has no ${module}/CMakeLists.txt")
    endif()
    get_property(needs GLOBAL PROPERTY VQ_MODULE_NEEDS_${module})
    foreach(need IN LISTS needs)
      if(NOT need IN_LIST modules)
        string(APPEND problems "\n  module ${module} needs ${need}, which is no module")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The module declarations do not hold:${problems}")
  endif()

  # The filter: known modules only, and every need of a chosen module chosen too.
  if(VQ_MODULE_FILTER)
    set(chosen "")
    foreach(module IN LISTS VQ_MODULE_FILTER)
      if(NOT module IN_LIST modules)
        message(FATAL_ERROR "VQ_MODULE_FILTER names ${module}, which is no module (modules: ${modules})")
      endif()
    endforeach()
    foreach(module IN LISTS modules)
      if(module IN_LIST VQ_MODULE_FILTER)
        list(APPEND chosen ${module})
      endif()
    endforeach()
    set(missing "")
    foreach(module IN LISTS chosen)
      get_property(needs GLOBAL PROPERTY VQ_MODULE_NEEDS_${module})
      set(left_out "")
      foreach(need IN LISTS needs)
        if(NOT need IN_LIST chosen)
          list(APPEND left_out ${need})
        endif()
      endforeach()
      if(left_out)
        list(JOIN left_out ", " left_out)
        string(APPEND missing "\n  module ${module} needs ${left_out}")
      endif()
    endforeach()
    if(missing)
      # Everything the chosen modules need, directly or through others.
      set(closure ${chosen})
      set(i 0)
      list(LENGTH closure count)
      while(i LESS count)
        list(GET closure ${i} module)
        get_property(needs GLOBAL PROPERTY VQ_MODULE_NEEDS_${module})
        list(APPEND closure ${needs})
        list(REMOVE_DUPLICATES closure)
        list(LENGTH closure count)
        math(EXPR i "${i} + 1")
      endwhile()
      list(REMOVE_ITEM closure ${chosen})
      list(JOIN closure " " closure)
      message(FATAL_ERROR "VQ_MODULE_FILTER leaves out modules that the chosen ones need:${missing}\n"
                          "Add to VQ_MODULE_FILTER: ${closure} (what the chosen modules need, directly or "
                          "through others), or empty it to build every module.")
    endif()
  else()
    set(chosen ${modules})
  endif()

  foreach(module IN LISTS chosen)
    add_subdirectory(${module})
  endforeach()

  # Which module made each target.
  set(owned "")
  foreach(module IN LISTS chosen)
    _vq_module_targets(${CMAKE_SOURCE_DIR}/${module} targets)
    foreach(target IN LISTS targets)
      set_property(GLOBAL PROPERTY VQ_TARGET_MODULE_${target} ${module})
    endforeach()
    set(owned_${module} ${targets})
    list(APPEND owned ${targets})
  endforeach()

  # Each target's links, dependencies and object sources, against its
  # module's declared needs. The root's targets (vq_factory_keys) and outside
  # ones (GoogleTest, system libraries) belong to no module.
  set(undeclared "")
  set(test_programs "")
  foreach(module IN LISTS chosen)
    get_property(needs GLOBAL PROPERTY VQ_MODULE_NEEDS_${module})
    foreach(target IN LISTS owned_${module})
      set(used "")
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES SOURCES)
        get_target_property(items ${target} ${property})
        if(items)
          list(APPEND used ${items})
        endif()
      endforeach()
      foreach(item IN LISTS used)
        if(item MATCHES "^\\$<(TARGET_OBJECTS|LINK_ONLY):([^>]+)>$")
          set(item ${CMAKE_MATCH_2})
        endif()
        if(item STREQUAL "GTest::gtest_main")
          list(APPEND test_programs ${target})
        endif()
        if(NOT TARGET ${item})
          continue()
        endif()
        get_property(owner GLOBAL PROPERTY VQ_TARGET_MODULE_${item})
        if(owner AND NOT owner STREQUAL module AND NOT owner IN_LIST needs)
          string(APPEND undeclared "\n  module ${module}: ${target} uses ${item} of module ${owner}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(undeclared)
    message(FATAL_ERROR "Modules use modules they do not declare among their needs "
                        "(vq_module in the root CMakeLists.txt):${undeclared}")
  endif()

  # vq_test and the two settings above still agree: its test programs link
  # GoogleTest's main and run as the test of their own name.
  set(run_tests "")
  foreach(module IN LISTS chosen)
    _vq_module_tests(${CMAKE_SOURCE_DIR}/${module} tests)
    foreach(test IN LISTS tests)
      if(test IN_LIST test_programs)
        list(APPEND run_tests ${test})
      endif()
    endforeach()
  endforeach()
  if(VQ_BUILDS_TESTS AND NOT test_programs OR NOT VQ_BUILDS_TESTS AND test_programs)
    message(FATAL_ERROR "VQ_BUILDS_TESTS (${VQ_BUILDS_TESTS}) no longer says where vq_test builds "
                        "test programs (cmake/Modules.cmake)")
  endif()
  if(VQ_RUNS_TESTS AND NOT run_tests OR NOT VQ_RUNS_TESTS AND run_tests)
    message(FATAL_ERROR "VQ_RUNS_TESTS (${VQ_RUNS_TESTS}) no longer says where vq_test registers "
                        "tests (cmake/Modules.cmake)")
  endif()
endfunction()

# The build-system targets of a folder and its sub-folders.
function(_vq_module_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vq_module_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The tests of a folder and its sub-folders.
function(_vq_module_tests dir out)
  get_property(found DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vq_module_tests(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
