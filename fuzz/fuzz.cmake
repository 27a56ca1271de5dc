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
list(FILTER FUZZ_LIB_SOURCES EXCLUDE REGEX "/lib/testservers/")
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
# harness is built from the pkg/ folders it uses only, so that it never waits
# for the rest of pkg/ to compile. The folders a harness uses: those of the
# pkg/ headers it includes, and so on for the headers that the sources and
# headers of those folders include. Each folder is one library, compiled once
# for every harness; the linker takes from them only what is called.
configure_file(${CMAKE_SOURCE_DIR}/cmd/buildinfo.hpp.in ${CMAKE_BINARY_DIR}/generated/buildinfo.hpp @ONLY)
function(korvatine_fuzz_pkg_folders harness out)
  set(queue ${harness})
  set(folders)
  while(queue)
    list(POP_FRONT queue file)
    file(STRINGS ${file} lines REGEX "^#include \"pkg/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"(pkg/[^\"]+)/[^/\"]+\".*$" "\\1" folder "${line}")
      if(folder IN_LIST folders)
        continue()
      endif()
      list(APPEND folders ${folder})
      file(GLOB files ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.hpp)
      list(FILTER files EXCLUDE REGEX "(_test|_bench)\\.cpp$|/testing\\.hpp$")
      list(APPEND queue ${files})
    endforeach()
  endwhile()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# The library of one pkg/ folder (none for a folder of headers only).
function(korvatine_fuzz_pkg_library folder out)
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" name "fuzz_${folder}")
  if(NOT TARGET ${name})
    file(GLOB sources ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_(test|bench)\\.cpp$")
    if(NOT sources)
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE korvatine_fuzzlib)
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

file(GLOB FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(harness ${FUZZ_HARNESSES})
  get_filename_component(name ${harness} NAME_WE)
  add_executable(${name} ${harness})
  korvatine_fuzz_pkg_folders(${harness} folders)
  set(libraries)
  foreach(folder IN LISTS folders)
    korvatine_fuzz_pkg_library(${folder} library)
    if(library)
      list(APPEND libraries ${library})
    endif()
  endforeach()
  if(libraries)
    # Folders call each other both ways: the linker goes over them until nothing more is found.
    list(JOIN libraries "," group)
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>" cmark-gfm-extensions)
  endif()
  target_link_libraries(${name} PRIVATE korvatine_fuzzlib)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,${FUZZ_SANITIZERS})
endforeach()
