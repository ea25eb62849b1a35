# SPDX-License-Identifier: MIT
# zqinterpreter_add_site: builds a device's site folder from its sources.
#
#   zqinterpreter_add_site(<target> SOURCE_DIR <dir> OUTPUT_DIR <dir>
#                          LANGUAGES <xx>... [DEFAULT_LANGUAGE <xx>] [CHECK])
#
# SOURCE_DIR holds www/ (the templates and the files served with them),
# texts/<xx>.po (one per language) and config.sql (optional). OUTPUT_DIR gets
# the layout of the device's root that the CGI takes as its site:
#   www/...                 a copy of the templates
#   etc/htmltext_<xx>.db    the texts of each of LANGUAGES, from texts/<xx>.po
#   etc/htmltext.db         the fallback texts: those of DEFAULT_LANGUAGE
#   var/htmltext.db         link to the default language's texts
#   etc/config.db           the configuration database, from config.sql
# DEFAULT_LANGUAGE is en when LANGUAGES has it, else the first of them.
# When config.sql creates a table zq_language (position INTEGER PRIMARY KEY,
# code TEXT), the build fills it with LANGUAGES in their order, so that the
# pages can list the languages the site has. CHECK runs
# "zqcheck --site OUTPUT_DIR --Werror" as part of the build: a finding fails
# it. Relative directories are taken from the current source and binary
# directory. The target is built by default ("all").
#
# The programs are ZQINTERPRETER_ZQTEXTDB, ZQINTERPRETER_ZQCONFIGDB and
# ZQINTERPRETER_ZQCHECK (cache entries; by default those installed with this
# package, or in a cross build those on the build machine's PATH).

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ZQ_SITE_CONFIG_SCRIPT)
  # Build step: the configuration database, with the site's languages in
  # zq_language when the script declares that table. Messages of a script
  # that does not name the table point at the script itself.
  file(READ "${ZQ_SITE_CONFIG_SCRIPT}" sql)
  set(script "${ZQ_SITE_CONFIG_SCRIPT}")
  if(sql MATCHES "[Cc][Rr][Ee][Aa][Tt][Ee][ \t\r\n]+[Tt][Aa][Bb][Ll][Ee][ \t\r\n]+zq_language[ \t\r\n(]")
    string(REPLACE "," ";" languages "${ZQ_SITE_LANGUAGES}")
    set(rows)
    set(position 0)
    foreach(lang IN LISTS languages)
      math(EXPR position "${position} + 1")
      list(APPEND rows "(${position}, '${lang}')")
    endforeach()
    list(JOIN rows ", " rows)
    string(APPEND sql "\n;\n-- The languages the site is built with (zqinterpreter_add_site).\n"
                      "INSERT INTO zq_language (position, code) VALUES ${rows};\n")
    set(script "${ZQ_SITE_CONFIG_COPY}")
    file(WRITE "${script}" "${sql}")
  endif()
  execute_process(COMMAND "${ZQ_SITE_ZQCONFIGDB}" build "${script}" -o "${ZQ_SITE_CONFIG_DB}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zqconfigdb could not build ${ZQ_SITE_CONFIG_DB} from ${script}")
  endif()
  return()
endif()

set_property(GLOBAL PROPERTY ZQINTERPRETER_SITE_MODULE "${CMAKE_CURRENT_LIST_FILE}")

# The programs, unless the including project has set them already.
function(_zqinterpreter_site_programs bindir)
  foreach(program IN ITEMS zqtextdb zqconfigdb zqcheck)
    string(TOUPPER "ZQINTERPRETER_${program}" var)
    if(DEFINED ${var})
      continue()
    endif()
    if(CMAKE_CROSSCOMPILING OR NOT bindir)
      find_program(${var} ${program} NO_CMAKE_FIND_ROOT_PATH DOC "${program} of the build machine")
    else()
      find_program(${var} ${program} HINTS "${bindir}" NO_DEFAULT_PATH DOC "${program} of zqinterpreter")
    endif()
  endforeach()
endfunction()

function(zqinterpreter_add_site target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CHECK" "SOURCE_DIR;OUTPUT_DIR;DEFAULT_LANGUAGE" "LANGUAGES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zqinterpreter_add_site: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required IN ITEMS SOURCE_DIR OUTPUT_DIR LANGUAGES)
    if(NOT arg_${required})
      message(FATAL_ERROR "zqinterpreter_add_site(${target}): ${required} is missing")
    endif()
  endforeach()
  get_filename_component(src "${arg_SOURCE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(out "${arg_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT IS_DIRECTORY "${src}/www")
    message(FATAL_ERROR "zqinterpreter_add_site(${target}): ${src} has no www folder of templates")
  endif()
  foreach(lang IN LISTS arg_LANGUAGES)
    if(NOT lang MATCHES "^[a-z][a-z]$")
      message(FATAL_ERROR "zqinterpreter_add_site(${target}): '${lang}' is no two-letter language code")
    endif()
    if(NOT EXISTS "${src}/texts/${lang}.po")
      message(FATAL_ERROR "zqinterpreter_add_site(${target}): no texts for '${lang}': ${src}/texts/${lang}.po "
                          "(docs/translating.md shows how to start one)")
    endif()
  endforeach()
  set(default "${arg_DEFAULT_LANGUAGE}")
  if(NOT default)
    list(GET arg_LANGUAGES 0 default)
    if("en" IN_LIST arg_LANGUAGES)
      set(default en)
    endif()
  elseif(NOT default IN_LIST arg_LANGUAGES)
    message(FATAL_ERROR "zqinterpreter_add_site(${target}): DEFAULT_LANGUAGE ${default} is not among LANGUAGES")
  endif()
  foreach(program IN ITEMS ZQTEXTDB ZQCONFIGDB ZQCHECK)
    set(${program} "${ZQINTERPRETER_${program}}")
  endforeach()
  foreach(program IN ITEMS ZQTEXTDB ZQCONFIGDB)
    if(NOT ${program})
      message(FATAL_ERROR "zqinterpreter_add_site(${target}): ZQINTERPRETER_${program} is not set and the program was not found")
    endif()
  endforeach()
  get_property(module GLOBAL PROPERTY ZQINTERPRETER_SITE_MODULE)
  # Targets that build the programs, in the project that builds them too.
  set(programs ${ZQINTERPRETER_SITE_PROGRAM_TARGETS})
  set(outputs)

  file(GLOB_RECURSE www_files CONFIGURE_DEPENDS RELATIVE "${src}/www" "${src}/www/*")
  foreach(rel IN LISTS www_files)
    add_custom_command(OUTPUT "${out}/www/${rel}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${src}/www/${rel}" "${out}/www/${rel}"
      DEPENDS "${src}/www/${rel}" VERBATIM)
    list(APPEND outputs "${out}/www/${rel}")
  endforeach()

  foreach(lang IN LISTS arg_LANGUAGES)
    add_custom_command(OUTPUT "${out}/etc/htmltext_${lang}.db"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/etc"
      COMMAND "${ZQTEXTDB}" build "${src}/texts/${lang}.po" -o "${out}/etc/htmltext_${lang}.db"
      DEPENDS "${src}/texts/${lang}.po" ${programs} VERBATIM)
    list(APPEND outputs "${out}/etc/htmltext_${lang}.db")
  endforeach()
  add_custom_command(OUTPUT "${out}/etc/htmltext.db"
    COMMAND "${CMAKE_COMMAND}" -E copy "${out}/etc/htmltext_${default}.db" "${out}/etc/htmltext.db"
    DEPENDS "${out}/etc/htmltext_${default}.db" VERBATIM)
  add_custom_command(OUTPUT "${out}/var/htmltext.db"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/var"
    COMMAND "${CMAKE_COMMAND}" -E create_symlink "../etc/htmltext_${default}.db" "${out}/var/htmltext.db"
    DEPENDS "${out}/etc/htmltext_${default}.db" VERBATIM)
  list(APPEND outputs "${out}/etc/htmltext.db" "${out}/var/htmltext.db")

  if(EXISTS "${src}/config.sql")
    list(JOIN arg_LANGUAGES "," languages)
    add_custom_command(OUTPUT "${out}/etc/config.db"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/etc"
      COMMAND "${CMAKE_COMMAND}" "-DZQ_SITE_CONFIG_SCRIPT=${src}/config.sql" "-DZQ_SITE_LANGUAGES=${languages}"
              "-DZQ_SITE_CONFIG_COPY=${CMAKE_CURRENT_BINARY_DIR}/${target}-config.sql"
              "-DZQ_SITE_CONFIG_DB=${out}/etc/config.db" "-DZQ_SITE_ZQCONFIGDB=${ZQCONFIGDB}"
              -P "${module}"
      DEPENDS "${src}/config.sql" "${module}" ${programs} VERBATIM)
    list(APPEND outputs "${out}/etc/config.db")
  endif()

  if(arg_CHECK)
    if(NOT ZQCHECK)
      message(FATAL_ERROR "zqinterpreter_add_site(${target}): CHECK needs zqcheck (ZQINTERPRETER_ZQCHECK)")
    endif()
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.checked")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND "${ZQCHECK}" --site "${out}" --Werror
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS ${outputs} ${programs}
      COMMENT "Checking the templates of ${out}" VERBATIM)
    list(APPEND outputs "${stamp}")
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
