# libsodium for the Windows build, compiled from Debian's source package (fetched by tools/deps.sh).
set(SODIUM_SRC ${PROJECT_SOURCE_DIR}/build/deps/libsodium/tree/src/libsodium)
if(NOT EXISTS ${SODIUM_SRC}/include/sodium.h)
  message(FATAL_ERROR "libsodium sources missing: run tools/deps.sh all")
endif()
file(GLOB_RECURSE SODIUM_SOURCES CONFIGURE_DEPENDS ${SODIUM_SRC}/*.c)
set(SODIUM_GEN ${CMAKE_BINARY_DIR}/sodium-gen)
set(VERSION 1.0.18)
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
configure_file(${SODIUM_SRC}/include/sodium/version.h.in ${SODIUM_GEN}/sodium/version.h @ONLY)
add_library(sodium_static STATIC ${SODIUM_SOURCES})
target_include_directories(sodium_static SYSTEM PUBLIC ${SODIUM_GEN} ${SODIUM_SRC}/include
                                                 ${SODIUM_SRC}/include/sodium
                                                 PRIVATE ${SODIUM_GEN}/sodium)
target_compile_definitions(sodium_static PUBLIC SODIUM_STATIC=1
  PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1 HAVE_CPUID=1 HAVE_INLINE_ASM=1
          HAVE_ATOMIC_OPS=1 TLS=_Thread_local)
target_compile_options(sodium_static PRIVATE -fno-strict-aliasing -fno-strict-overflow -w)
target_link_libraries(sodium_static PUBLIC advapi32)
set_target_properties(sodium_static PROPERTIES C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")

# mingw sees only the third-party headers it needs, never the host's whole /usr/include.
set(ORVANE_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${ORVANE_CROSS_INCLUDE})
foreach(dir boost nlohmann)
  if(NOT EXISTS ${ORVANE_CROSS_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${ORVANE_CROSS_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()
