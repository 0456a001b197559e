# The Debian changelog's newest entry gives the package's revision, its
# maintainer and the source date: the time stamp of the package's files, of
# the source tarball and the manual's date.  Its version must be
# project(VERSION)-REVISION, so that a version is written by hand in one place.
#
# Sets LUMADJUST_DEBIAN_REVISION, LUMADJUST_CHANGELOG_MAINTAINER (NAME <ADDRESS>),
# LUMADJUST_SOURCE_DATE_EPOCH (seconds) and LUMADJUST_SOURCE_DATE (YYYY-MM-DD, UTC).
set(lumadjust_changelog "${PROJECT_SOURCE_DIR}/debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${lumadjust_changelog}")

file(STRINGS "${lumadjust_changelog}" lumadjust_changelog_head REGEX "^[a-z0-9]" LIMIT_COUNT 1)
file(STRINGS "${lumadjust_changelog}" lumadjust_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT lumadjust_changelog_head MATCHES "^${PROJECT_NAME} \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog: the newest entry must begin \"${PROJECT_NAME} "
                      "(${PROJECT_VERSION}-1) unstable; urgency=medium\", not \"${lumadjust_changelog_head}\"")
endif()
set(lumadjust_changelog_version "${CMAKE_MATCH_1}")
set(LUMADJUST_DEBIAN_REVISION "${CMAKE_MATCH_2}")
if(NOT lumadjust_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "project(VERSION) says ${PROJECT_VERSION}, but the newest entry of debian/changelog "
                      "is for ${lumadjust_changelog_version}-${LUMADJUST_DEBIAN_REVISION}: add an entry for "
                      "${PROJECT_VERSION}-1 at the top of debian/changelog (dch -v ${PROJECT_VERSION}-1), "
                      "dated with `date -R`")
endif()

# " -- NAME <ADDRESS>  Sun, 20 Dec 2026 00:00:00 +0000", the date as `date -R` writes it
if(NOT lumadjust_changelog_trailer MATCHES "^ -- ([^ <][^<]* <[^<> ]+>)  (.*)$")
  message(FATAL_ERROR "debian/changelog: the newest entry's trailer must be \" -- NAME <ADDRESS>  DATE\", "
                      "not \"${lumadjust_changelog_trailer}\"")
endif()
set(LUMADJUST_CHANGELOG_MAINTAINER "${CMAKE_MATCH_1}")
set(lumadjust_changelog_date "${CMAKE_MATCH_2}")
set(lumadjust_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT lumadjust_changelog_date MATCHES
   "^[A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "debian/changelog: the newest entry's trailer has no date as `date -R` writes it: "
                      "\"${lumadjust_changelog_trailer}\"")
endif()
set(lumadjust_day "${CMAKE_MATCH_1}")
set(lumadjust_year "${CMAKE_MATCH_3}")
# A leading 1 keeps "08" from being read as octal.
math(EXPR lumadjust_clock "(1${CMAKE_MATCH_4} - 100) * 3600 + (1${CMAKE_MATCH_5} - 100) * 60 + (1${CMAKE_MATCH_6} - 100)")
math(EXPR lumadjust_offset "${CMAKE_MATCH_7}((1${CMAKE_MATCH_8} - 100) * 3600 + (1${CMAKE_MATCH_9} - 100) * 60)")
list(FIND lumadjust_months "${CMAKE_MATCH_2}" lumadjust_month)
if(lumadjust_month LESS 0)
  message(FATAL_ERROR "debian/changelog: no month \"${CMAKE_MATCH_2}\" in \"${lumadjust_changelog_trailer}\"")
endif()
math(EXPR lumadjust_month "${lumadjust_month} + 1")
string(REGEX REPLACE "^0" "" lumadjust_day "${lumadjust_day}")
# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, with
# the year counted from March so that the leap day comes last.
if(lumadjust_month LESS_EQUAL 2)
  math(EXPR lumadjust_year "${lumadjust_year} - 1")
  math(EXPR lumadjust_month "${lumadjust_month} + 9")
else()
  math(EXPR lumadjust_month "${lumadjust_month} - 3")
endif()
math(EXPR lumadjust_days
     "${lumadjust_year} * 365 + ${lumadjust_year} / 4 - ${lumadjust_year} / 100 + ${lumadjust_year} / 400
      + (153 * ${lumadjust_month} + 2) / 5 + ${lumadjust_day} - 1 - 719468")
math(EXPR lumadjust_changelog_epoch "${lumadjust_days} * 86400 + ${lumadjust_clock} - ${lumadjust_offset}")

# A distribution's build sets SOURCE_DATE_EPOCH itself, from the same changelog.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LUMADJUST_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  string(TIMESTAMP LUMADJUST_SOURCE_DATE "%Y-%m-%d" UTC)
else()
  set(LUMADJUST_SOURCE_DATE_EPOCH "${lumadjust_changelog_epoch}")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH in place of the clock.
  set(ENV{SOURCE_DATE_EPOCH} "${LUMADJUST_SOURCE_DATE_EPOCH}")
  string(TIMESTAMP LUMADJUST_SOURCE_DATE "%Y-%m-%d" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
