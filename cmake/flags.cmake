# SPDX-License-Identifier: MIT
# The compiler's and linker's flags of every build: warnings, sanitizers,
# hardening, reproducible paths and the C++ runtime left out.  Ours come
# first and the CXXFLAGS and LDFLAGS of the environment after them, so that
# a distribution's own flags win where the two differ.

add_compile_options(-Wall -Wextra -Wconversion)
if(LUMADJUST_WERROR)
  add_compile_options(-Werror)
endif()
# No recovery: the first report ends the run, so no test can pass over it.
set(lumadjust_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(LUMADJUST_SANITIZE)
  if(LUMADJUST_STATIC)
    message(FATAL_ERROR "LUMADJUST_SANITIZE needs LUMADJUST_STATIC=OFF: the sanitizer runtimes cannot be linked statically")
  endif()
  add_compile_options(${lumadjust_sanitizer_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

# Hardening in every build type.  The tool often runs as root (sudo, acpid).
include(CheckCXXCompilerFlag)
string(STRIP "${CMAKE_CXX_FLAGS}" lumadjust_caller_flags)
set(lumadjust_hardening -fstack-protector-strong)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "lumadjust_has${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    list(APPEND lumadjust_hardening ${flag})
  endif()
endforeach()
list(JOIN lumadjust_hardening " " lumadjust_hardening)
string(PREPEND CMAKE_CXX_FLAGS "${lumadjust_hardening} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "-Wl,-z,relro -Wl,-z,now -Wl,--as-needed ")
# Fortify needs optimisation (glibc warns at -O0), so Debug builds go without.
# A _FORTIFY_SOURCE in CXXFLAGS (such as a distribution's 3) stands as it is;
# the sanitizers check more than fortify does and go without it too.
if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE" AND NOT LUMADJUST_SANITIZE AND NOT LUMADJUST_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
# 32-bit builds must read a value file of any size, as 64-bit ones do.
add_compile_definitions(_FILE_OFFSET_BITS=64)
if(NOT LUMADJUST_STATIC)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
# The binary is the same whichever directories it was built in.  Only where
# the caller gives no flags: a distribution maps paths its own way
# (dpkg-buildflags) or rewrites them after the build (Fedora's debugedit),
# and either needs the debug information to name files that exist.
if(lumadjust_caller_flags STREQUAL "")
  check_cxx_compiler_flag(-ffile-prefix-map=a=b lumadjust_has_file_prefix_map)
  if(lumadjust_has_file_prefix_map)
    # The build folder itself too: the compiler runs there, and it is each
    # unit's DW_AT_comp_dir, which "folder/" never matches.
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
  endif()
endif()

# No C++ runtime is needed at all; keep it that way.  The fuzz targets build
# their copy of the tool's code with the same list.  A distribution's own
# -fexceptions or -frtti (Fedora's) stands: nothing here throws or asks a
# type, so the binary still needs libc alone (linkage).
set(lumadjust_cxx_options)
if(NOT lumadjust_caller_flags MATCHES "(^| )-fexceptions( |$)")
  list(APPEND lumadjust_cxx_options -fno-exceptions)
endif()
if(NOT lumadjust_caller_flags MATCHES "(^| )-frtti( |$)")
  list(APPEND lumadjust_cxx_options -fno-rtti)
endif()
# The device code is built as PIC for the PIE, where each of its global
# functions could otherwise be interposed, and so is never inlined into
# another: in an executable nothing interposes them.  It also keeps the
# code alike with and without PIC (tests/checks/hardening compares the two).
check_cxx_compiler_flag(-fno-semantic-interposition lumadjust_has_no_semantic_interposition)
if(lumadjust_has_no_semantic_interposition)
  list(APPEND lumadjust_cxx_options -fno-semantic-interposition)
endif()
