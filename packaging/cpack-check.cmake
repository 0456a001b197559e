# Read by cpack.  The package installs under /usr, but the paths that depend on
# the prefix (the udev rule, the zsh completion, the manual's text) were fixed
# when the build tree was configured.
if(NOT CPACK_LUMADJUST_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "lumadjust: the Debian package needs a build tree configured with "
                      "-DCMAKE_INSTALL_PREFIX=/usr, not ${CPACK_LUMADJUST_INSTALL_PREFIX}")
endif()
