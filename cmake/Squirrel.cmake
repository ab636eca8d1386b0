# Squirrel 3.1 with its standard library and 64-bit script integers, as
# scripts/setup builds it from Debian's squirrel3 source package into .deps/,
# with our patch (scripts/squirrel/) and without its own memory functions (the
# script host brings them).
set(N64_SQUIRREL_PREFIX "${CMAKE_SOURCE_DIR}/.deps/squirrel3" CACHE PATH "Prefix of the project-local Squirrel build")

add_library(squirrel3 INTERFACE)
if(NOT EXISTS "${N64_SQUIRREL_PREFIX}/lib/libsquirrel_static.a")
  message(FATAL_ERROR "Squirrel 3.1 not found: run scripts/setup first (it builds it into ${N64_SQUIRREL_PREFIX}).")
endif()
target_include_directories(squirrel3 SYSTEM INTERFACE "${N64_SQUIRREL_PREFIX}/include")
target_link_libraries(squirrel3 INTERFACE
  "${N64_SQUIRREL_PREFIX}/lib/libsqstdlib_static.a"
  "${N64_SQUIRREL_PREFIX}/lib/libsquirrel_static.a")
# The engine is built with 64-bit integers on 64-bit machines; the headers
# must agree with the library.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_compile_definitions(squirrel3 INTERFACE _SQ64)
endif()
