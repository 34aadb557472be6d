# Checks which engine headers each source file includes (run with cmake -P):
#
#   cmake -DSOURCE_DIR=<repository> -DLAYERS=<crvengine_layers.cmake> -DCHECK=units|face -P CheckEngineIncludes.cmake
#
# CHECK=units: every #include "CRVx/..." in the files of unit U (engine/U/) names U itself or a
#   unit below U (CRV_BELOW_U: the units U builds on, directly or through others), and every
#   engine/CRV* folder is a declared unit (an undeclared folder would not be built at all).
# CHECK=face: code outside the units (every other folder of the repository, and engine/'s own
#   non-unit folders such as fuzz/) includes only the public headers (CRV_PUBLIC_HEADERS); files
#   whose path begins with one of CRV_TOOL_USERS may also include CRV_TOOL_HEADERS, those under
#   CRV_BENCH_USERS also CRV_BENCH_HEADERS.
#
# LAYERS is written by engine/CMakeLists.txt and sets CRV_UNITS, CRV_BELOW_<unit> and the header
# sets. An include path with ".." in it is refused in both checks: it would walk around the
# rule. Each violation is printed as "path:line: ..." and the script fails when there is any.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR LAYERS CHECK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckEngineIncludes.cmake needs -D${var}=...")
    endif()
endforeach()
include(${LAYERS})
include(${CMAKE_CURRENT_LIST_DIR}/IncludeCheckSupport.cmake)

set(source_extensions h hpp cpp cc cxx inc)
# An include line naming a folder's header: the quoted or bracketed path is \\1.
set(include_regex "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")


# Calls crv_judge(<rel path> <include path>) for every include of an engine folder in `file`;
# crv_judge sets `verdict` to an empty text (fine) or the reason it is not.
set(violations)
function(crv_scan file rel)
    file(STRINGS ${file} lines REGEX "${include_regex}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "${include_regex}.*$" "\\1" path "${line}")
        if(NOT path MATCHES "(^|/)CRV[A-Za-z0-9_]*/")
            continue()
        endif()
        if(path MATCHES "(^|/)\\.\\.(/|$)")
            set(verdict "reaches out of its folder with \"..\" (name an engine header as \"CRVunit/header.h\")")
        else()
            crv_judge("${rel}" "${path}")
        endif()
        if(NOT verdict STREQUAL "")
            include_check_line_of(${file} "${line}" number)
            list(APPEND violations "${rel}:${number}: includes \"${path}\": ${verdict}")
        endif()
    endforeach()
    set(violations ${violations} PARENT_SCOPE)
endfunction()

function(crv_sources dir out)
    set(patterns)
    foreach(ext IN LISTS source_extensions)
        list(APPEND patterns ${dir}/*.${ext})
    endforeach()
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
    list(SORT files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# The unit a path's first folder names, or empty.
function(crv_unit_of path out)
    string(REGEX MATCH "^[^/]+" first "${path}")
    if(first IN_LIST CRV_UNITS)
        set(${out} ${first} PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

if(CHECK STREQUAL "units")
    file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/engine ${SOURCE_DIR}/engine/CRV*)
    foreach(folder IN LISTS folders)
        if(IS_DIRECTORY ${SOURCE_DIR}/engine/${folder} AND NOT folder IN_LIST CRV_UNITS)
            list(APPEND violations "engine/${folder}: is no declared engine unit (crv_engine_unit in engine/CMakeLists.txt), so nothing in it is built")
        endif()
    endforeach()

    function(crv_judge rel path)
        crv_unit_of("${path}" target)
        if(target STREQUAL "")
            set(verdict "names no engine unit" PARENT_SCOPE)
        elseif(target STREQUAL unit OR target IN_LIST CRV_BELOW_${unit})
            set(verdict "" PARENT_SCOPE)
        else()
            string(REPLACE ";" " " below "${CRV_BELOW_${unit}}")
            if(below STREQUAL "")
                set(below "nothing")
            endif()
            set(verdict "${target} is not below ${unit} (${unit} builds on: ${below})" PARENT_SCOPE)
        endif()
    endfunction()

    foreach(unit IN LISTS CRV_UNITS)
        crv_sources(${SOURCE_DIR}/engine/${unit} files)
        foreach(file IN LISTS files)
            file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
            crv_scan(${file} ${rel})
        endforeach()
    endforeach()
    set(what "unit(s) include headers of units above them")
elseif(CHECK STREQUAL "face")
    function(crv_user_of prefixes rel out)
        set(${out} FALSE PARENT_SCOPE)
        foreach(prefix IN LISTS prefixes)
            string(FIND "${rel}" "${prefix}" at)
            if(at EQUAL 0)
                set(${out} TRUE PARENT_SCOPE)
            endif()
        endforeach()
    endfunction()

    function(crv_judge rel path)
        crv_unit_of("${path}" target)
        crv_user_of("${CRV_TOOL_USERS}" "${rel}" tool)
        crv_user_of("${CRV_BENCH_USERS}" "${rel}" bench)
        if(target STREQUAL "" OR path IN_LIST CRV_PUBLIC_HEADERS)
            set(verdict "" PARENT_SCOPE)
        elseif(tool AND path IN_LIST CRV_TOOL_HEADERS)
            set(verdict "" PARENT_SCOPE)
        elseif(bench AND path IN_LIST CRV_BENCH_HEADERS)
            set(verdict "" PARENT_SCOPE)
        elseif(tool)
            set(verdict "is in neither the engine's public header set nor its tool set" PARENT_SCOPE)
        elseif(bench)
            set(verdict "is in neither the engine's public header set nor its unit-bench set" PARENT_SCOPE)
        else()
            set(verdict "is not in the engine's public header set" PARENT_SCOPE)
        endif()
    endfunction()

    # Every top-level folder but the build trees and hidden ones; in engine/, the folders that
    # are no unit.
    set(roots)
    file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
    foreach(folder IN LISTS top)
        if(IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT folder MATCHES "^(\\.|build|out$|engine$)")
            list(APPEND roots ${folder})
        endif()
    endforeach()
    file(GLOB inner LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/engine/*)
    foreach(folder IN LISTS inner)
        get_filename_component(name ${folder} NAME)
        if(IS_DIRECTORY ${SOURCE_DIR}/${folder} AND NOT name IN_LIST CRV_UNITS)
            list(APPEND roots ${folder})
        endif()
    endforeach()

    foreach(root IN LISTS roots)
        crv_sources(${SOURCE_DIR}/${root} files)
        foreach(file IN LISTS files)
            file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
            crv_scan(${file} ${rel})
        endforeach()
    endforeach()
    set(what "file(s) outside the engine's units include headers private to it")
else()
    message(FATAL_ERROR "CHECK must be units or face, not '${CHECK}'")
endif()

list(LENGTH violations count)
if(count GREATER 0)
    list(JOIN violations "\n" text)
    message("${text}")
    message(FATAL_ERROR "${count} include(s) break the engine's layers: ${what}")
endif()
