# SPDX-License-Identifier: MIT
# What `cmake --install` puts where.  The Debian package is built from these
# rules by debian/rules; the directories a shell or udev reads depend on the
# prefix, and each has a setting for a packager whose system reads others.
include(GNUInstallDirs)

set(LUMADJUST_UDEV_RULES_DIR "" CACHE STRING
    "Where the udev rule goes; empty: <prefix>/lib/udev/rules.d")
set(LUMADJUST_ZSH_COMPLETION_DIR "" CACHE STRING
    "Where the zsh completion goes; empty: the directory Debian's zsh reads for the prefix")
set(LUMADJUST_FISH_COMPLETION_DIR "" CACHE STRING
    "Where the fish completion goes; empty: /etc/fish/completions for the prefix /usr/local, else <prefix>/share/fish/vendor_completions.d")
# Debian's copyright file holds the license (-DLUMADJUST_LICENSE_DIR=), Arch
# wants share/licenses/lumadjust, Fedora's %license takes it from the source.
set(LUMADJUST_LICENSE_DIR "${CMAKE_INSTALL_DOCDIR}" CACHE STRING
    "Where LICENSE goes, below the prefix unless absolute; empty: it is not installed")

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
# Nothing goes outside the prefix unless a setting says so: a user installs
# into a prefix of their own (~/.local) without root.  udev reads rules under
# /usr/lib, /usr/local/lib and /etc, and under no other prefix; the install
# says so there.
if(LUMADJUST_UDEV_RULES_DIR)
  set(lumadjust_udev_rules_dir "${LUMADJUST_UDEV_RULES_DIR}")
else()
  set(lumadjust_udev_rules_dir lib/udev/rules.d)
endif()
# Debian's zsh has /usr/local/share/zsh/site-functions in its fpath.
lumadjust_install_dir(lumadjust_zsh_completion_dir "${LUMADJUST_ZSH_COMPLETION_DIR}"
                      "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions" "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
# bash-completion also looks beside the command: <prefix>/share/bash-completion.
set(lumadjust_bash_completion_dir "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")

set(lumadjust_udev_rule 90-lumadjust-backlight.rules)
if(IS_ABSOLUTE "${lumadjust_udev_rules_dir}")
  set(LUMADJUST_UDEV_RULE_PATH "${lumadjust_udev_rules_dir}/${lumadjust_udev_rule}")
else()
  set(LUMADJUST_UDEV_RULE_PATH "${CMAKE_INSTALL_PREFIX}/${lumadjust_udev_rules_dir}/${lumadjust_udev_rule}")
endif()

# The manual names the rule where this build installs it.  A path under a
# long prefix (a Nix store's) fills a line of its own: groff may break it
# after each slash.
string(REPLACE "/" "/\\:" lumadjust_udev_rule_path_roff "${LUMADJUST_UDEV_RULE_PATH}")
# systemd-tmpfiles reads /usr/lib and /usr/local/lib as udev does; it makes
# the press's lock under /run at boot.
set(lumadjust_tmpfiles_dir lib/tmpfiles.d)
string(REPLACE "/" "/\\:" lumadjust_tmpfiles_path_roff "${CMAKE_INSTALL_PREFIX}/${lumadjust_tmpfiles_dir}/lumadjust.conf")
set(lumadjust_manual "${PROJECT_BINARY_DIR}/man/lumadjust.1")
configure_file(${PROJECT_SOURCE_DIR}/man/lumadjust.1.in ${lumadjust_manual} @ONLY)

install(TARGETS lumadjust RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/udev/${lumadjust_udev_rule} DESTINATION ${lumadjust_udev_rules_dir})
install(FILES ${PROJECT_SOURCE_DIR}/completions/lumadjust.bash
        DESTINATION ${lumadjust_bash_completion_dir} RENAME lumadjust)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_lumadjust DESTINATION ${lumadjust_zsh_completion_dir})
if(LUMADJUST_FISH_COMPLETION_DIR)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/lumadjust.fish DESTINATION ${LUMADJUST_FISH_COMPLETION_DIR})
else()
  # Chosen for the prefix that `cmake --install --prefix` gives, which may not
  # be the configured one.  Without XDG_DATA_DIRS (a console or ssh login)
  # fish reads vendor completions under its own prefix, ~/.local/share and
  # nowhere else, but /etc/fish/completions always.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
      set(lumadjust_fish_dir /etc/fish/completions)
    else()
      set(lumadjust_fish_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d\")
    endif()
    file(INSTALL DESTINATION \"\${lumadjust_fish_dir}\" TYPE FILE FILES \"${PROJECT_SOURCE_DIR}/completions/lumadjust.fish\")")
endif()
if(NOT LUMADJUST_UDEV_RULES_DIR)
  install(CODE "
    if(NOT CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/*$\")
      message(\"lumadjust: udev reads no rule under \${CMAKE_INSTALL_PREFIX}: the rule takes effect only once copied to /etc/udev/rules.d\")
    endif()")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/tmpfiles.d/lumadjust.conf DESTINATION ${lumadjust_tmpfiles_dir})
# Plain: a distribution compresses its manuals and documents itself.
install(FILES ${lumadjust_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(LUMADJUST_LICENSE_DIR)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${LUMADJUST_LICENSE_DIR})
endif()
