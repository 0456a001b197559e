# Read by cpack.  The source release goes by other rules.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# The package installs under /usr, but the paths that depend on
# the prefix (the udev rule, the zsh completion, the manual's text) were fixed
# when the build tree was configured.
if(NOT CPACK_LUMADJUST_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "lumadjust: the Debian package needs a build tree configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr, not ${CPACK_LUMADJUST_INSTALL_PREFIX}")
endif()
# Debian Policy 10.1: no binary linked statically with glibc.
if(CPACK_LUMADJUST_STATIC)
  message(FATAL_ERROR "lumadjust: the Debian package ships the build against the shared libc; "
                      "configure this tree with -DLUMADJUST_STATIC=OFF")
endif()
# The time stamp of every file in the package, whatever the clock says.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LUMADJUST_SOURCE_DATE_EPOCH}")
endif()
