# Proves that CheckProgramIncludes.cmake finds what it is there to find (run with cmake -P):
#
#   cmake -DCHECK_SCRIPT=<CheckProgramIncludes.cmake> -DWORK_DIR=<scratch folder> -P CheckProgramIncludes_test.cmake
#
# A small tree with three layers (low below mid below ui/top, only ui/top may use Qt Widgets) and a
# stand-in for Qt's header folders holds one include of each kind the check must refuse and ones
# it must let through; the check must fail and name exactly the refused lines. The same tree
# without the refused includes must pass.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/IncludeCheckSupport.cmake)

foreach(var CHECK_SCRIPT WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckProgramIncludes_test.cmake needs -D${var}=...")
    endif()
endforeach()

set(qt ${WORK_DIR}/qt)
file(WRITE ${qt}/QtGui/QPixmap "")
file(WRITE ${qt}/QtGui/qpixmap.h "")
file(WRITE ${qt}/QtWidgets/QWidget "")
set(layers ${WORK_DIR}/layers.cmake)
file(WRITE ${layers} "
set(TESSORA_LAYERS \"low;mid;ui/top\")
set(TESSORA_WIDGETS_LAYERS \"ui/top\")
set(TESSORA_QT_WIDGET_HEADER_DIRS \"${qt}/QtGui;${qt}/QtWidgets\")
")

# tessora_tree(<root> <with refused includes>): the fixture tree.
function(tessora_tree root bad)
    file(REMOVE_RECURSE ${root})
    macro(put path)
        set(text "// fixture\n")
        foreach(include IN ITEMS ${ARGN})
            if(include MATCHES "^[ \t#]")
                string(APPEND text "${include}\n")
            else()
                string(APPEND text "#include ${include}\n")
            endif()
        endforeach()
        file(WRITE ${root}/${path} "${text}")
    endmacro()
    set(good_low "\"low/A.h\"" "<vector>" "<QString>" "<QtCore/QObject>" "\"CRVMain/CRVDatabase.h\"")
    set(good_mid "\"low/A.h\"" "  #  include \"mid/B.h\"")
    set(good_top "\"mid/B.h\"" "\"low/A.h\"" "<QWidget>" "<QtGui/QPixmap>")
    if(bad)
        put(low/A.h ${good_low} "\"mid/B.h\"")
        put(low/A.cpp ${good_low} "<QPixmap>" "<qpixmap.h>" "\"A.h\"")
        put(mid/B.cpp ${good_mid} "\"../low/A.h\"" "\"tests/support/H.h\"" "<QtWidgets/QWidget>" "\"ui/top/T.h\"")
        put(mid/sub/C.h "\"ui/top/T.h\"")
        put(stray/S.cpp "\"low/A.h\"")
    else()
        put(low/A.h ${good_low})
        put(low/A.cpp ${good_low})
        put(mid/B.cpp ${good_mid})
    endif()
    put(mid/B_test.cpp "\"tests/support/H.h\"" "\"mid/B.h\"")
    put(ui/top/T.cpp ${good_top})
    put(tests/support/H.h "\"ui/top/T.h\"")
    put(engine/CRVMain/CRVDatabase.h "\"CRVMain/Other.h\"" "\"Loose.h\"")
    # Build trees are never read.
    put(build/default/Generated.cpp "\"ui/top/T.h\"")
endfunction()

# tessora_expect(<root> <should fail> <expected violation line>...)
set(failures)
function(tessora_expect root should_fail)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -DLAYERS=${layers} -P ${CHECK_SCRIPT}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    include_check_judge_run("the check" "${out}${err}" "${result}" "${should_fail}"
        "[^
]*: includes [^
]*|[^
]*: lies in no layer[^
]*" ${ARGN})
    set(failures ${failures} PARENT_SCOPE)
endfunction()

set(bad ${WORK_DIR}/bad)
tessora_tree(${bad} TRUE)
tessora_expect(${bad} TRUE
    "low/A.cpp:7: includes <QPixmap>: Qt Gui or Widgets in low, a QtCore-only layer"
    "low/A.cpp:8: includes <qpixmap.h>: Qt Gui or Widgets in low, a QtCore-only layer"
    "low/A.cpp:9: includes \"A.h\": is not written as a path from the source root"
    "low/A.h:7: includes \"mid/B.h\": mid is a layer above low"
    "mid/B.cpp:4: includes \"../low/A.h\": reaches out of its folder with \"..\" (write the path from the source root)"
    "mid/B.cpp:5: includes \"tests/support/H.h\": a test helper, included by code that is no test"
    "mid/B.cpp:6: includes <QtWidgets/QWidget>: Qt Gui or Widgets in mid, a QtCore-only layer"
    "mid/B.cpp:7: includes \"ui/top/T.h\": ui/top is a layer above mid"
    "mid/sub/C.h:2: includes \"ui/top/T.h\": ui/top is a layer above mid"
    "stray/S.cpp: lies in no layer (TESSORA_PROGRAM_LAYERS in CMakeLists.txt)")

set(good ${WORK_DIR}/good)
tessora_tree(${good} FALSE)
tessora_expect(${good} FALSE)

if(failures)
    list(JOIN failures "\n\n" text)
    message(FATAL_ERROR "${text}")
endif()
