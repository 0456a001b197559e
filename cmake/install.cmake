# What `cmake --install` puts where, and the Debian package built from it
# with `cpack -G DEB`.
include(GNUInstallDirs)

# The maintainer of the changelog's newest entry unless a packager names
# another; a tree left at that follows the changelog when it changes.
set(lumadjust_follow_changelog)
if(LUMADJUST_MAINTAINER STREQUAL "${lumadjust_changelog_maintainer_seen}")
  set(lumadjust_follow_changelog FORCE)
endif()
set(LUMADJUST_MAINTAINER "${LUMADJUST_CHANGELOG_MAINTAINER}" CACHE STRING
    "Maintainer of the Debian package: a name and an e-mail address in angle brackets" ${lumadjust_follow_changelog})
set(lumadjust_changelog_maintainer_seen "${LUMADJUST_CHANGELOG_MAINTAINER}" CACHE INTERNAL "")
set(LUMADJUST_HOMEPAGE "https://lumadjust.invalid/" CACHE STRING "Homepage named by the Debian package")
set(LUMADJUST_UDEV_RULES_DIR "" CACHE STRING
    "Where the udev rule goes; empty: <prefix>/lib/udev/rules.d for the prefixes /usr and /usr/local, else /etc/udev/rules.d")
set(LUMADJUST_ZSH_COMPLETION_DIR "" CACHE STRING
    "Where the zsh completion goes; empty: the directory Debian's zsh reads for the prefix")

# VARIABLE is SETTING where that is given, else the directory for the prefix.
function(lumadjust_install_dir variable setting for_usr for_other)
  if(setting)
    set(${variable} "${setting}" PARENT_SCOPE)
  elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${variable} "${for_usr}" PARENT_SCOPE)
  else()
    set(${variable} "${for_other}" PARENT_SCOPE)
  endif()
endfunction()
# udev reads rules under /usr/lib, /usr/local/lib and /etc, and under no other prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(lumadjust_udev_rules_elsewhere lib/udev/rules.d)
else()
  set(lumadjust_udev_rules_elsewhere /etc/udev/rules.d)
endif()
lumadjust_install_dir(lumadjust_udev_rules_dir "${LUMADJUST_UDEV_RULES_DIR}" lib/udev/rules.d
                      ${lumadjust_udev_rules_elsewhere})
lumadjust_install_dir(lumadjust_zsh_completion_dir "${LUMADJUST_ZSH_COMPLETION_DIR}"
                      "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions" "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
set(lumadjust_bash_completion_dir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
set(lumadjust_fish_completion_dir "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

set(lumadjust_udev_rule 90-lumadjust-backlight.rules)
if(IS_ABSOLUTE "${lumadjust_udev_rules_dir}")
  set(LUMADJUST_UDEV_RULE_PATH "${lumadjust_udev_rules_dir}/${lumadjust_udev_rule}")
else()
  set(LUMADJUST_UDEV_RULE_PATH "${CMAKE_INSTALL_PREFIX}/${lumadjust_udev_rules_dir}/${lumadjust_udev_rule}")
endif()

# The manual names the rule where this build installs it.
set(lumadjust_packaging_dir "${PROJECT_BINARY_DIR}/packaging")
configure_file(${PROJECT_SOURCE_DIR}/man/lumadjust.1.in ${lumadjust_packaging_dir}/lumadjust.1 @ONLY)

# Debian wants its manuals and changelogs compressed, without time stamps.
add_custom_command(
  OUTPUT ${lumadjust_packaging_dir}/deb/lumadjust.1.gz ${lumadjust_packaging_dir}/deb/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lumadjust_packaging_dir}/deb
  COMMAND ${CMAKE_COMMAND} -E copy ${lumadjust_packaging_dir}/lumadjust.1 ${lumadjust_packaging_dir}/deb/lumadjust.1
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/debian/changelog
          ${lumadjust_packaging_dir}/deb/changelog.Debian
  COMMAND gzip -9nf ${lumadjust_packaging_dir}/deb/lumadjust.1 ${lumadjust_packaging_dir}/deb/changelog.Debian
  DEPENDS ${lumadjust_packaging_dir}/lumadjust.1 ${PROJECT_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_target(lumadjust_deb_docs ALL
                  DEPENDS ${lumadjust_packaging_dir}/deb/lumadjust.1.gz
                          ${lumadjust_packaging_dir}/deb/changelog.Debian.gz)

install(TARGETS lumadjust RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/udev/${lumadjust_udev_rule} DESTINATION ${lumadjust_udev_rules_dir})
install(FILES ${PROJECT_SOURCE_DIR}/completions/lumadjust.bash
        DESTINATION ${lumadjust_bash_completion_dir} RENAME lumadjust)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_lumadjust DESTINATION ${lumadjust_zsh_completion_dir})
install(FILES ${PROJECT_SOURCE_DIR}/completions/lumadjust.fish DESTINATION ${lumadjust_fish_completion_dir})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Not in the Debian package, whose copyright file holds the license.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
# The plain manual for `cmake --install`; the package has the compressed one.
install(FILES ${lumadjust_packaging_dir}/lumadjust.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

# Only in the Debian package.
install(FILES ${lumadjust_packaging_dir}/deb/lumadjust.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${lumadjust_packaging_dir}/deb/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumadjust)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LUMADJUST_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# One install step for the two components the package holds, in one package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};lumadjust;ALL;/")
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
# The same package whatever the umask: directories made by the install step
# would otherwise take their modes from it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMADJUST_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMADJUST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LUMADJUST_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded only when the brightness file refuses a user, to ask logind.
if(LUMADJUST_LOGIND)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libsystemd0)
endif()
# The synopsis comes from the project's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lumadjust reads the maximum and the current level of the panel backlight
driven by the Intel graphics driver, and raises, lowers or sets it, clamped
to the panel's range. It is made to run from brightness keys: a udev rule
lets the group video change the level without root.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Lets cpack refuse a build tree whose paths would be wrong in the package,
# or whose binary is static, and gives it the time stamp of the files.
set(CPACK_LUMADJUST_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_LUMADJUST_STATIC "${LUMADJUST_STATIC}")
set(CPACK_LUMADJUST_SOURCE_DATE_EPOCH "${LUMADJUST_SOURCE_DATE_EPOCH}")
# The source release, `cmake --build BUILD --target package_source`: cpack
# leaves the archive to a script of ours (and writes a small .json beside it).
set(CPACK_SOURCE_GENERATOR External)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_EXTERNAL_REQUESTED_VERSIONS 1.0)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/source-tarball.cmake)
set(CPACK_LUMADJUST_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-check.cmake)
# The .deb's ar members get the same modes under any umask.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-member-modes.cmake)
include(CPack)
