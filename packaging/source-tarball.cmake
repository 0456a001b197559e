# Read by cpack for `cmake --build BUILD --target package_source`: writes
# BUILD/lumadjust-VERSION.tar.xz holding the files git tracks, as they stand
# in the working tree, under lumadjust-VERSION/.  Build directories are
# git-ignored, so none is ever packed.  The same tree gives the same bytes
# whatever its path, umask, owner or clock.
set(name "${CPACK_PACKAGE_FILE_NAME}")
set(source "${CPACK_LUMADJUST_SOURCE_DIR}")
find_program(lumadjust_git git)
find_program(lumadjust_tar tar)
find_program(lumadjust_xz xz)
if(NOT lumadjust_git OR NOT lumadjust_tar OR NOT lumadjust_xz)
  message(FATAL_ERROR "lumadjust: the source release needs git, tar and xz")
endif()
execute_process(COMMAND "${lumadjust_git}" -C "${source}" rev-parse --show-toplevel OUTPUT_VARIABLE top
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT top STREQUAL source)
  message(FATAL_ERROR "lumadjust: the source release is made from a git checkout, whose tracked files it holds; "
                      "${source} is none (an unpacked release builds and tests without git, but makes no release)")
endif()

set(list "${CPACK_TOPLEVEL_DIRECTORY}/files")
set(tarball "${CPACK_TOPLEVEL_DIRECTORY}/${name}.tar.xz")
execute_process(COMMAND "${lumadjust_git}" -C "${source}" ls-files -z OUTPUT_FILE "${list}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lumadjust: git ls-files failed in ${source}")
endif()
# git lists in a fixed order; one xz thread gives the same stream every time.
execute_process(
  COMMAND "${lumadjust_tar}" --create --file=- --directory=${source} --no-recursion --null --files-from=${list}
          --format=gnu --mtime=@${CPACK_LUMADJUST_SOURCE_DATE_EPOCH} --owner=0 --group=0 --numeric-owner
          --mode=a+rX,u+w,go-w "--transform=s|^|${name}/|S"
  COMMAND "${lumadjust_xz}" --threads=1 -9 --stdout
  OUTPUT_FILE "${tarball}" RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  message(FATAL_ERROR "lumadjust: tar or xz failed (${statuses}) making ${tarball}")
endif()
file(REMOVE "${list}")
set(CPACK_EXTERNAL_BUILT_PACKAGES "${tarball}")
