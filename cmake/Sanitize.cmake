# One switch for the sanitized build: every C and C++ target of the tree is
# built with AddressSanitizer (leak detection included) and
# UndefinedBehaviorSanitizer, whose reports end the program.
option(QUILMARK_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(QUILMARK_SANITIZE)
  # float-cast-overflow is undefined behaviour too, though not part of
  # "undefined" in GCC. -O1 with line tables keeps the build quick and the
  # reports' stacks exact.
  set(QUILMARK_SANITIZERS address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${QUILMARK_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=${QUILMARK_SANITIZERS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coverage for libFuzzer: the fuzz programs are guided by the code they reach.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()

  # The run-time defaults (leak and undefined-behaviour suppressions for the
  # system libraries, fatal reports) are compiled once here and linked into every executable, so each
  # sanitized program runs the same however it is started.
  set(defaults_src ${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizers/defaults.c)
  set(suppressions ${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizers/lsan.supp)
  set(ub_suppressions ${CMAKE_CURRENT_LIST_DIR}/../tests/sanitizers/ubsan.supp)
  cmake_path(NORMAL_PATH defaults_src)
  cmake_path(NORMAL_PATH suppressions)
  cmake_path(NORMAL_PATH ub_suppressions)
  set(defaults_obj ${CMAKE_BINARY_DIR}/sanitizer_defaults.o)
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} -c -O1 -fPIC "-DQUILMARK_LSAN_SUPPRESSIONS=\"${suppressions}\""
            "-DQUILMARK_UBSAN_SUPPRESSIONS=\"${ub_suppressions}\"" ${defaults_src} -o ${defaults_obj}.new
    RESULT_VARIABLE defaults_result)
  if(NOT defaults_result EQUAL 0)
    message(FATAL_ERROR "cannot compile ${defaults_src}")
  endif()
  # Replaced only when it changed: every program is linked again when it does.
  file(COPY_FILE ${defaults_obj}.new ${defaults_obj} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${defaults_src})
  add_link_options(${defaults_obj})
endif()

# `sanitized_tiers`: only the programs the sanitized tiers run (the unit and
# fuzz tests with what they start), so the sanitized build leaves out the
# application, the x11 and e2e tests and the benchmarks. Gathered at the end
# of the configuration, when every test folder has declared its targets.
set(QUILMARK_SANITIZED_EXTRA_TIERS "" CACHE STRING "Test tiers built by sanitized_tiers besides unit and fuzz, e.g. x11")
function(quilmark_sanitized_tiers_target)
  set(programs "")
  foreach(tier unit fuzz ${QUILMARK_SANITIZED_EXTRA_TIERS})
    file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/${tier}/*)
    foreach(dir ${dirs})
      if(NOT IS_DIRECTORY ${dir} OR NOT EXISTS ${dir}/CMakeLists.txt)
        continue()
      endif()
      get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
      foreach(t ${targets})
        get_target_property(type ${t} TYPE)
        if(type STREQUAL "EXECUTABLE")
          list(APPEND programs ${t})
        endif()
      endforeach()
    endforeach()
  endforeach()
  # The commands' fuzz test waits for the tools program's text recognition,
  # far too slow when instrumented (see scripts/test): it runs in the x11 tier.
  if(NOT "x11" IN_LIST QUILMARK_SANITIZED_EXTRA_TIERS)
    list(REMOVE_ITEM programs commands_fuzz_test)
  endif()
  add_custom_target(sanitized_tiers)
  if(programs)
    add_dependencies(sanitized_tiers ${programs})
  endif()
endfunction()
if(QUILMARK_SANITIZE AND QUILMARK_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quilmark_sanitized_tiers_target)
endif()

# A link option is no dependency: every program is linked again when the
# run-time defaults change, or it would keep the old ones.
function(quilmark_relink_on_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/sanitizer_defaults.o)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quilmark_relink_on_defaults(${sub})
  endforeach()
endfunction()
if(QUILMARK_SANITIZE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quilmark_relink_on_defaults ${CMAKE_SOURCE_DIR})
endif()
