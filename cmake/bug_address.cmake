# SPDX-License-Identifier: MIT
# LUMADJUST_BUG_ADDRESS is where --help and the manual send bug reports: a
# mail address in angle brackets, or the URL of a tracker (Fedora's and
# Arch's packages send reports there).  It lands in a C string literal, so
# quotes, backslashes and line ends are refused too.  Also run alone:
#   cmake -DLUMADJUST_BUG_ADDRESS=VALUE -P cmake/bug_address.cmake
set(lumadjust_bug_char "[^][<> \t\r\n\"\\\\]")
if(NOT LUMADJUST_BUG_ADDRESS MATCHES "^(<${lumadjust_bug_char}+@${lumadjust_bug_char}+>|https?://${lumadjust_bug_char}+)$")
  message(FATAL_ERROR "LUMADJUST_BUG_ADDRESS must be an e-mail address in angle brackets, "
                      "such as <you@example.org>, or a URL, such as https://bugs.example.org/; "
                      "it is \"${LUMADJUST_BUG_ADDRESS}\"")
endif()
