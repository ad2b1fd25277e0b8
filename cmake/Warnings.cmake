# Warnings for every target of the project; third-party headers come in as
# system headers and stay quiet.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TH_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports std::variant and std::optional members as "may be used
# uninitialized", and std::string copies as overlapping or out of bounds, at -O2 and above
# where they cannot be (GCC bugs 105562, 107919, 105329, 106199, 107852); clang's checks of
# the same kind stay on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

if(TH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TH_FUZZ needs clang (CXX=clang++)")
  endif()
  # Instrument everything for coverage; the fuzz targets add -fsanitize=fuzzer at link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# th_add_fuzzer(name source... LIBS lib... [CORPUS dir]) builds a libFuzzer
# target when TH_FUZZ is on and lists it, with its seed corpus, in
# ${PROJECT_BINARY_DIR}/fuzzers.txt for scripts/fuzz.sh. The target `fuzzers`
# builds them all.
function(th_add_fuzzer name)
  if(NOT TH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(corpus "")
  endif()
  set_property(GLOBAL APPEND PROPERTY TH_FUZZERS "${name}|$<TARGET_FILE:${name}>|${corpus}")
  set_property(GLOBAL APPEND PROPERTY TH_FUZZER_TARGETS ${name})
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(th_finish_fuzzers)
  if(NOT TH_FUZZ)
    return()
  endif()
  get_property(entries GLOBAL PROPERTY TH_FUZZERS)
  get_property(targets GLOBAL PROPERTY TH_FUZZER_TARGETS)
  list(JOIN entries "\n" text)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n")
  add_custom_target(fuzzers)
  if(targets)
    add_dependencies(fuzzers ${targets})
  endif()
endfunction()
