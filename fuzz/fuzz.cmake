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

# The system's own code, for harnesses that include pkg/ headers; the others
# do not wait for it to build.
file(GLOB_RECURSE FUZZ_PKG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pkg/*.cpp)
list(FILTER FUZZ_PKG_SOURCES EXCLUDE REGEX "_(test|bench)\\.cpp$")
list(FILTER FUZZ_PKG_SOURCES EXCLUDE REGEX "/testdata/")
configure_file(${CMAKE_SOURCE_DIR}/cmd/buildinfo.hpp.in ${CMAKE_BINARY_DIR}/generated/buildinfo.hpp @ONLY)
add_library(korvatine_fuzzpkg STATIC ${FUZZ_PKG_SOURCES})
target_include_directories(korvatine_fuzzpkg PUBLIC ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(korvatine_fuzzpkg PUBLIC korvatine_fuzzlib cmark-gfm-extensions)

file(GLOB FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(harness ${FUZZ_HARNESSES})
  get_filename_component(name ${harness} NAME_WE)
  add_executable(${name} ${harness})
  file(STRINGS ${harness} pkgIncludes REGEX "#include \"pkg/")
  if(pkgIncludes)
    target_link_libraries(${name} PRIVATE korvatine_fuzzpkg)
  else()
    target_link_libraries(${name} PRIVATE korvatine_fuzzlib)
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,${FUZZ_SANITIZERS})
endforeach()
