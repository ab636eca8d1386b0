# Squirrel 3.1 with its standard library and 64-bit script integers, as
# scripts/setup prepares it from Debian's squirrel3 source package in .deps/,
# with our patches (scripts/squirrel/), without its own memory functions (the
# script host brings them) and with wrapping integer arithmetic. A normal build links the libraries setup built;
# a sanitized or fuzzing build compiles the same patched sources itself, so
# that the engine is checked with the rest of the program.
set(N64_SQUIRREL_PREFIX "${CMAKE_SOURCE_DIR}/.deps/squirrel3" CACHE PATH "Prefix of the project-local Squirrel build")
set(N64_SQUIRREL_SOURCES "${CMAKE_SOURCE_DIR}/.deps/squirrel3-src/tree" CACHE PATH "Patched Squirrel sources")

if(N64_SANITIZE OR N64_FUZZ)
  if(NOT EXISTS "${N64_SQUIRREL_SOURCES}/squirrel/sqvm.cpp")
    message(FATAL_ERROR "Squirrel's sources not found: run scripts/setup first (it prepares them in ${N64_SQUIRREL_SOURCES}).")
  endif()
  file(GLOB squirrel_sources "${N64_SQUIRREL_SOURCES}/squirrel/*.cpp" "${N64_SQUIRREL_SOURCES}/sqstdlib/*.cpp")
  add_library(squirrel3 STATIC ${squirrel_sources})
  target_include_directories(squirrel3 SYSTEM PUBLIC "${N64_SQUIRREL_SOURCES}/include")
  target_compile_definitions(squirrel3 PRIVATE SQ_EXCLUDE_DEFAULT_MEMFUNCTIONS)
  # The engine's own warnings are not ours to fix. Script integers wrap
  # round on overflow, as scripts expect (-fwrapv, as setup builds it).
  target_compile_options(squirrel3 PRIVATE -w -fwrapv)
  set_target_properties(squirrel3 PROPERTIES AUTOMOC OFF)
  set(squirrel_scope PUBLIC)
else()
  if(NOT EXISTS "${N64_SQUIRREL_PREFIX}/lib/libsquirrel_static.a")
    message(FATAL_ERROR "Squirrel 3.1 not found: run scripts/setup first (it builds it into ${N64_SQUIRREL_PREFIX}).")
  endif()
  add_library(squirrel3 INTERFACE)
  target_include_directories(squirrel3 SYSTEM INTERFACE "${N64_SQUIRREL_PREFIX}/include")
  target_link_libraries(squirrel3 INTERFACE
    "${N64_SQUIRREL_PREFIX}/lib/libsqstdlib_static.a"
    "${N64_SQUIRREL_PREFIX}/lib/libsquirrel_static.a")
  set(squirrel_scope INTERFACE)
endif()
# The engine is built with 64-bit integers on 64-bit machines; the headers
# must agree with the library.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_compile_definitions(squirrel3 ${squirrel_scope} _SQ64)
endif()
