# NEWS, the history of the releases for their users, newest first: each
# entry a line "s19load X.Y.Z (YYYY-MM-DD)" and its items. The project's
# version is the newest entry's, or the build stops: a bump is the two
# together. The Debian changelog is written from it, every entry.

file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)
set(news_heading "s19load ([0-9]+[.][0-9]+[.][0-9]+) [(]([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])[)]")
string(REGEX MATCH "\n${news_heading}\n" newest "\n${news}")
if(NOT newest)
  message(FATAL_ERROR "NEWS has no entry \"s19load ${PROJECT_VERSION} (YYYY-MM-DD)\": "
    "each release has one, newest first (docs/releasing.md)")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS: the newest entry is ${CMAKE_MATCH_1}, the project's version "
    "${PROJECT_VERSION}: write the entry of ${PROJECT_VERSION} on top (docs/releasing.md)")
endif()

# The file names that the README and the administrator's guide show in
# their commands are the release's.
foreach(doc README.md docs/deploying.md)
  file(READ ${PROJECT_SOURCE_DIR}/${doc} doc_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${doc})
  string(REGEX MATCHALL "s19load[-_][0-9]+[.][0-9]+[.][0-9]+" named "${doc_text}")
  foreach(name IN LISTS named)
    string(REGEX REPLACE "^s19load.(.*)$" "\\1" named_version "${name}")
    if(NOT named_version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "${doc} names ${name}, the version is ${PROJECT_VERSION}: "
        "its commands show the release's own files (docs/releasing.md)")
    endif()
  endforeach()
endforeach()

# "Tue, 22 Dec 2026": the day of the week by Sakamoto's method.
function(news_date year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} weekday)
  list(GET months ${index} month_name)
  set(${out} "${weekday}, ${day} ${month_name} ${year}" PARENT_SCOPE)
endfunction()

# Debian's form of every entry; the items are written as Debian's already.
function(news_debian_changelog maintainer out)
  string(REGEX MATCHALL "\n${news_heading}\n" headings "\n${news}")
  set(rest "\n${news}")
  set(text "")
  foreach(heading IN LISTS headings)
    string(REGEX MATCH "${news_heading}" _ "${heading}")
    set(version ${CMAKE_MATCH_1})
    news_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
    string(FIND "${rest}" "${heading}" at)
    string(LENGTH "${heading}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(REGEX MATCH "\n${news_heading}\n" next "\n${rest}")
    if(next)
      string(FIND "\n${rest}" "${next}" end)
      string(SUBSTRING "${rest}" 0 ${end} items)
    else()
      set(items "${rest}")
    endif()
    string(STRIP "${items}" items)
    string(APPEND text "s19load (${version}) unstable; urgency=medium\n\n  ${items}\n\n"
      " -- ${maintainer}  ${date} 12:00:00 +0000\n\n")
  endforeach()
  string(STRIP "${text}" text)
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()
