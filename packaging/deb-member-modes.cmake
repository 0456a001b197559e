# Read by cpack once it has made the package.  The members of the .deb's ar
# archive (debian-binary, control.tar.gz, data.tar.gz) take their modes from
# the umask cpack runs under; here each gets 100644, as dpkg-deb writes them,
# so that the package is the same under any umask.
set(lumadjust_member_mode "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "lumadjust: ${deb} is no ar archive")
  endif()
  file(SIZE "${deb}" size)
  set(mode_file "${CPACK_TOPLEVEL_DIRECTORY}/lumadjust-member-mode")
  file(WRITE "${mode_file}" "${lumadjust_member_mode}")
  # Each member: a 60-byte header (name 16, date 12, owner 6, group 6, mode 8,
  # size 10, end 2), then its data, padded to an even length.
  set(offset 8)
  while(offset LESS size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$" OR NOT mode MATCHES "^[0-7]+ *$")
      message(FATAL_ERROR "lumadjust: ${deb}: no ar member header at byte ${offset}")
    endif()
    if(NOT mode STREQUAL lumadjust_member_mode)
      math(EXPR at "${offset} + 40")
      execute_process(COMMAND dd "of=${deb}" bs=1 seek=${at} conv=notrunc status=none INPUT_FILE "${mode_file}"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "lumadjust: could not set the mode of a member of ${deb}")
      endif()
    endif()
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
  file(REMOVE "${mode_file}")
endforeach()
