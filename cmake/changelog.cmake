# debian/changelog's newest entry is the release: its version must be
# project(VERSION), so that a version is written by hand in one place, and
# its date is the manual's.  The package is native (debian/source/format), so
# the version has no Debian revision.
#
# Sets LUMADJUST_SOURCE_DATE (YYYY-MM-DD), the day of the entry as written.
# A release keeps its date however it is built, so SOURCE_DATE_EPOCH, which a
# distribution may take from its own changelog, does not change it.
set(lumadjust_changelog "${PROJECT_SOURCE_DIR}/debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${lumadjust_changelog}")

file(STRINGS "${lumadjust_changelog}" lumadjust_changelog_head REGEX "^[a-z0-9]" LIMIT_COUNT 1)
file(STRINGS "${lumadjust_changelog}" lumadjust_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT lumadjust_changelog_head MATCHES "^${PROJECT_NAME} \\(([^) ]+)\\) ")
  message(FATAL_ERROR "debian/changelog: the newest entry must begin \"${PROJECT_NAME} "
                      "(${PROJECT_VERSION}) unstable; urgency=medium\", not \"${lumadjust_changelog_head}\"")
endif()
set(lumadjust_changelog_version "${CMAKE_MATCH_1}")
if(NOT lumadjust_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "project(VERSION) says ${PROJECT_VERSION}, but the newest entry of debian/changelog "
                      "is for ${lumadjust_changelog_version}: add an entry for ${PROJECT_VERSION} at the top "
                      "of debian/changelog (dch -v ${PROJECT_VERSION}), dated with `date -R`")
endif()

# " -- NAME <ADDRESS>  Sun, 20 Dec 2026 00:00:00 +0000", the date as `date -R` writes it
set(lumadjust_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT lumadjust_changelog_trailer MATCHES
   "^ -- [^<]+ <[^<> ]+>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) [0-9:]+ [-+][0-9]+$")
  message(FATAL_ERROR "debian/changelog: the newest entry's trailer must be \" -- NAME <ADDRESS>  DATE\", "
                      "DATE as `date -R` writes it, not \"${lumadjust_changelog_trailer}\"")
endif()
set(lumadjust_day "${CMAKE_MATCH_1}")
set(lumadjust_year "${CMAKE_MATCH_3}")
list(FIND lumadjust_months "${CMAKE_MATCH_2}" lumadjust_month)
if(lumadjust_month LESS 0)
  message(FATAL_ERROR "debian/changelog: no month \"${CMAKE_MATCH_2}\" in \"${lumadjust_changelog_trailer}\"")
endif()
math(EXPR lumadjust_month "${lumadjust_month} + 1")
string(LENGTH "${lumadjust_day}" lumadjust_length)
if(lumadjust_length EQUAL 1)
  string(PREPEND lumadjust_day 0)
endif()
if(lumadjust_month LESS 10)
  string(PREPEND lumadjust_month 0)
endif()
set(LUMADJUST_SOURCE_DATE "${lumadjust_year}-${lumadjust_month}-${lumadjust_day}")
