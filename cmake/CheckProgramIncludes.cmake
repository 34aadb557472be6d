# Checks the includes of the program's layers (run with cmake -P):
#
#   cmake -DSOURCE_DIR=<repository> -DLAYERS=<tessora_layers.cmake> -P CheckProgramIncludes.cmake
#
# LAYERS is written by the top CMakeLists.txt and sets TESSORA_LAYERS (the program's layers from
# the bottom up, each a folder of the repository: "core", "app/window"), TESSORA_WIDGETS_LAYERS
# (the layers that may use Qt Gui and Widgets) and TESSORA_QT_WIDGET_HEADER_DIRS (Qt's QtGui and
# QtWidgets header folders). Every file under a top-level folder other than the build trees and
# the folders outside the program (engine, tools, bench, tests, resources, doc, scripts, cmake)
# must lie in a layer (the longest layer folder its path begins with), and each of its includes:
# - names no header of a layer above its own;
# - is written as a path from the source root when it is quoted ("core/TTessora.h", never
#   "TTessora.h"), and never walks with "..";
# - names a shared test helper (tests/...) only from a test (*_test.cpp);
# - names no Qt Gui or Widgets header ("QtGui/...", <QPixmap>, <qwidget.h>) in a QtCore-only layer.
# Each violation is printed as "path:line: ..." and the script fails when there is any.
cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR LAYERS)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckProgramIncludes.cmake needs -D${var}=...")
    endif()
endforeach()
include(${LAYERS})
include(${CMAKE_CURRENT_LIST_DIR}/IncludeCheckSupport.cmake)

set(source_extensions h hpp cpp cc cxx inc)
set(outside_program engine tools bench tests resources doc scripts cmake)
set(include_regex "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")

set(gui_modules)
set(gui_headers)
foreach(dir IN LISTS TESSORA_QT_WIDGET_HEADER_DIRS)
    get_filename_component(module ${dir} NAME)
    list(APPEND gui_modules ${module})
    file(GLOB names LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    list(APPEND gui_headers ${names})
endforeach()

# The layer whose folder `path` lies in (the longest that matches), or empty.
function(tessora_layer_of path out)
    set(found "")
    set(found_length 0)
    foreach(layer IN LISTS TESSORA_LAYERS)
        string(LENGTH "${layer}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${layer}/" AND length GREATER found_length)
            set(found ${layer})
            set(found_length ${length})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()


# The reason the include `path` (quoted: `quote` is ") in file `rel` of `layer` is refused, or empty.
function(tessora_judge rel layer quote path out)
    set(verdict "")
    tessora_layer_of("${path}" target)
    string(REGEX MATCH "^[^/]+" first "${path}")
    if(path MATCHES "(^|/)\\.\\.(/|$)")
        set(verdict "reaches out of its folder with \"..\" (write the path from the source root)")
    elseif(NOT target STREQUAL "")
        list(FIND TESSORA_LAYERS ${layer} own)
        list(FIND TESSORA_LAYERS ${target} other)
        if(other GREATER own)
            set(verdict "${target} is a layer above ${layer}")
        endif()
    elseif(first STREQUAL "tests" AND quote STREQUAL "\"")
        if(NOT rel MATCHES "_test\\.cpp$")
            set(verdict "a test helper, included by code that is no test")
        endif()
    elseif(quote STREQUAL "\"" AND NOT path MATCHES "/")
        set(verdict "is not written as a path from the source root")
    endif()
    if(verdict STREQUAL "" AND NOT layer IN_LIST TESSORA_WIDGETS_LAYERS)
        if((path MATCHES "/" AND first IN_LIST gui_modules) OR (NOT path MATCHES "/" AND path IN_LIST gui_headers))
            set(verdict "Qt Gui or Widgets in ${layer}, a QtCore-only layer")
        endif()
    endif()
    set(${out} "${verdict}" PARENT_SCOPE)
endfunction()

set(violations)
file(GLOB top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS top)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder} OR folder MATCHES "^(\\.|build|out$)" OR folder IN_LIST outside_program)
        continue()
    endif()
    set(patterns)
    foreach(ext IN LISTS source_extensions)
        list(APPEND patterns ${SOURCE_DIR}/${folder}/*.${ext})
    endforeach()
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})
    list(SORT files)
    foreach(file IN LISTS files)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
        tessora_layer_of("${rel}" layer)
        if(layer STREQUAL "")
            list(APPEND violations "${rel}: lies in no layer (TESSORA_PROGRAM_LAYERS in CMakeLists.txt)")
            continue()
        endif()
        file(STRINGS ${file} lines REGEX "${include_regex}")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "${include_regex}.*$" "\\1" quote "${line}")
            string(REGEX REPLACE "${include_regex}.*$" "\\2" path "${line}")
            tessora_judge("${rel}" "${layer}" "${quote}" "${path}" verdict)
            if(NOT verdict STREQUAL "")
                include_check_line_of(${file} "${line}" number)
                if(quote STREQUAL "<")
                    set(shown "<${path}>")
                else()
                    set(shown "\"${path}\"")
                endif()
                list(APPEND violations "${rel}:${number}: includes ${shown}: ${verdict}")
            endif()
        endforeach()
    endforeach()
endforeach()

list(LENGTH violations count)
if(count GREATER 0)
    list(JOIN violations "\n" text)
    message("${text}")
    message(FATAL_ERROR "${count} problem(s) with the program's layers")
endif()
