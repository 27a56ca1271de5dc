# The libFuzzer harnesses: every fuzz/<name>_fuzz.cpp becomes the program
# <name>_fuzz, linked against lib/ (and pkg/ when it includes a pkg/ header),
# all built with ASan and UBSan.
# Configured from the top-level CMakeLists.txt with -DKORVATINE_FUZZ=ON and
# clang; the program and its tests are not built in this mode.
set(FUZZ_SANITIZERS "address,undefined")
add_compile_options(-fsanitize=fuzzer-no-link,${FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -g
  # libstdc++ guards <expected> behind a concepts level clang 16 does not announce.
  -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined)

file(GLOB_RECURSE FUZZ_LIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/*.cpp)
list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "/testdata/")
# The harnesses link the lazily opened libraries directly: start-up time does
# not matter here, and the sanitizers see every call.
list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "/lib/dynload/")
# The WebAssembly interpreter glue is C++17 (wabt's headers do not compile as C++20).
list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "/lib/wasm/engine/")
find_package(wabt CONFIG REQUIRED)
file(GLOB FUZZ_WASM_ENGINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/wasm/engine/*.cpp)
add_library(korvatine_fuzzwasm STATIC ${FUZZ_WASM_ENGINE_SOURCES})
set_target_properties(korvatine_fuzzwasm PROPERTIES CXX_STANDARD 17)
# The concepts level announced for <expected> above breaks libstdc++ in C++17 mode.
target_compile_options(korvatine_fuzzwasm PRIVATE -U__cpp_concepts)
target_include_directories(korvatine_fuzzwasm PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(korvatine_fuzzwasm PRIVATE wabt::wabt)
add_library(korvatine_fuzzlib STATIC ${FUZZ_LIB_SOURCES})
target_include_directories(korvatine_fuzzlib PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(korvatine_fuzzlib SYSTEM PUBLIC ${BASE_INCLUDE_DIRS} ${LAZY_INCLUDE_DIRS})
target_link_libraries(korvatine_fuzzlib PUBLIC korvatine_fuzzwasm PkgConfig::DEPS PkgConfig::BASE ${LAZY_LINK_LIBRARIES}
  nlohmann_json::nlohmann_json Threads::Threads)

# The system's own code, for harnesses that include pkg/ headers: each such
# harness is built from the pkg/ sources it uses only, so that it never waits
# for the rest of pkg/ to compile. The sources a harness uses: for every pkg/
# header it includes, the source of the same name beside it (or, for a header
# without one, the sources of its folder that include it), and so on for
# everything those include.
configure_file(${CMAKE_SOURCE_DIR}/cmd/buildinfo.hpp.in ${CMAKE_BINARY_DIR}/generated/buildinfo.hpp @ONLY)
function(korvatine_fuzz_pkg_sources harness out)
  set(queue ${harness})
  set(headers)
  set(sources)
  while(queue)
    list(POP_FRONT queue file)
    file(STRINGS ${file} lines REGEX "^#include \"pkg/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"(pkg/[^\"]+)\".*$" "\\1" header "${line}")
      if(header IN_LIST headers)
        continue()
      endif()
      list(APPEND headers ${header})
      set(path ${CMAKE_SOURCE_DIR}/${header})
      if(EXISTS ${path})
        list(APPEND queue ${path})
      endif()
      string(REGEX REPLACE "\\.hpp$" ".cpp" same ${path})
      set(found)
      if(EXISTS ${same})
        set(found ${same})
      else()
        get_filename_component(folder ${path} DIRECTORY)
        file(GLOB siblings ${folder}/*.cpp)
        list(FILTER siblings EXCLUDE REGEX "_(test|bench)\\.cpp$")
        string(REPLACE "." "\\." pattern "${header}")
        foreach(sibling IN LISTS siblings)
          file(STRINGS ${sibling} hit REGEX "^#include \"${pattern}\"")
          if(hit)
            list(APPEND found ${sibling})
          endif()
        endforeach()
      endif()
      foreach(source IN LISTS found)
        if(NOT source IN_LIST sources)
          list(APPEND sources ${source})
          list(APPEND queue ${source})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One object library per pkg/ source, compiled once for every harness that uses it.
function(korvatine_fuzz_pkg_object source out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" name "fuzzobj_${rel}")
  if(NOT TARGET ${name})
    add_library(${name} OBJECT ${source})
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE korvatine_fuzzlib)
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

file(GLOB FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(harness ${FUZZ_HARNESSES})
  get_filename_component(name ${harness} NAME_WE)
  korvatine_fuzz_pkg_sources(${harness} pkgSources)
  set(objects)
  foreach(source IN LISTS pkgSources)
    korvatine_fuzz_pkg_object(${source} object)
    list(APPEND objects $<TARGET_OBJECTS:${object}>)
  endforeach()
  add_executable(${name} ${harness} ${objects})
  target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE korvatine_fuzzlib cmark-gfm-extensions)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,${FUZZ_SANITIZERS})
endforeach()
