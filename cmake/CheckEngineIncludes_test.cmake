# Proves that CheckEngineIncludes.cmake finds what it is there to find (run with cmake -P):
#
#   cmake -DCHECK_SCRIPT=<CheckEngineIncludes.cmake> -DWORK_DIR=<scratch folder> -P CheckEngineIncludes_test.cmake
#
# A small tree with two units (CRVLow below CRVHigh) and callers around them holds one include of
# each kind the checks must refuse and one of each they must let through; both checks must fail
# and name exactly the refused lines. The same tree without the refused includes must pass.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/IncludeCheckSupport.cmake)

foreach(var CHECK_SCRIPT WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckEngineIncludes_test.cmake needs -D${var}=...")
    endif()
endforeach()

set(layers ${WORK_DIR}/layers.cmake)
file(WRITE ${layers} [=[
set(CRV_UNITS "CRVLow;CRVHigh")
set(CRV_BELOW_CRVLow "")
set(CRV_BELOW_CRVHigh "CRVLow")
set(CRV_PUBLIC_HEADERS "CRVHigh/High.h")
set(CRV_TOOL_HEADERS "CRVLow/Tool.h")
set(CRV_TOOL_USERS "tools/crvtool/;tests/crvtool_")
set(CRV_BENCH_HEADERS "CRVLow/Bench.h")
set(CRV_BENCH_USERS "bench/")
]=])

# crv_tree(<root> <with refused includes>): the fixture tree.
function(crv_tree root bad)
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
    set(good_low "\"CRVLow/Tool.h\"" "<vector>" "\"Low.h\"")
    set(good_high "\"CRVLow/Low.h\"" "  #  include <CRVHigh/High.h>")
    set(good_app "\"CRVHigh/High.h\"" "<CRVHigh/High.h>" "\"gtest/gtest.h\"")
    set(good_tool "\"CRVHigh/High.h\"" "\"CRVLow/Tool.h\"")
    set(good_bench "\"CRVHigh/High.h\"" "\"CRVLow/Bench.h\"")
    if(bad)
        put(engine/CRVLow/Low.h ${good_low} "\"CRVHigh/High.h\"")
        put(engine/CRVLow/Low.cpp "\"../CRVHigh/High.h\"")
        put(engine/CRVLow/Low.inc "\"CRVNone/None.h\"")
        put(engine/CRVStray/Stray.h)
        put(engine/fuzz/Fuzz.cpp "\"CRVHigh/High.h\"" "\"CRVHigh/Internal.h\"")
        put(app/core/App.cpp ${good_app} "\"CRVLow/Low.h\"")
        put(tools/crvtool/Tool.cpp ${good_tool} "\"CRVLow/Low.h\"")
        put(tests/crvtool_x_test.cpp ${good_tool} "\"CRVLow/Bench.h\"")
        put(tests/other_test.cpp "\"CRVLow/Tool.h\"")
        put(bench/low_bench.cpp ${good_bench} "\"CRVLow/Tool.h\"")
    else()
        put(engine/CRVLow/Low.h ${good_low})
        put(engine/CRVLow/Low.cpp "\"CRVLow/Low.h\"")
        put(engine/fuzz/Fuzz.cpp "\"CRVHigh/High.h\"")
        put(app/core/App.cpp ${good_app})
        put(tools/crvtool/Tool.cpp ${good_tool})
        put(tests/crvtool_x_test.cpp ${good_tool})
        put(bench/low_bench.cpp ${good_bench})
    endif()
    put(engine/CRVHigh/High.cpp ${good_high})
    # Build trees are never read.
    put(build/default/Generated.cpp "\"CRVLow/Low.h\"")
endfunction()

# crv_expect(<root> <check> <should fail> <expected violation line>...)
set(failures)
function(crv_expect root check should_fail)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -DLAYERS=${layers} -DCHECK=${check} -P ${CHECK_SCRIPT}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    include_check_judge_run("${check} check" "${out}${err}" "${result}" "${should_fail}"
        "[^
]*: includes [^
]*|engine/CRV[A-Za-z]*: is no declared[^
]*" ${ARGN})
    set(failures ${failures} PARENT_SCOPE)
endfunction()

set(bad ${WORK_DIR}/bad)
crv_tree(${bad} TRUE)
crv_expect(${bad} units TRUE
    "engine/CRVLow/Low.h:5: includes \"CRVHigh/High.h\": CRVHigh is not below CRVLow (CRVLow builds on: nothing)"
    "engine/CRVLow/Low.cpp:2: includes \"../CRVHigh/High.h\": reaches out of its folder with \"..\" (name an engine header as \"CRVunit/header.h\")"
    "engine/CRVLow/Low.inc:2: includes \"CRVNone/None.h\": names no engine unit"
    "engine/CRVStray: is no declared engine unit (crv_engine_unit in engine/CMakeLists.txt), so nothing in it is built")
crv_expect(${bad} face TRUE
    "app/core/App.cpp:5: includes \"CRVLow/Low.h\": is not in the engine's public header set"
    "bench/low_bench.cpp:4: includes \"CRVLow/Tool.h\": is in neither the engine's public header set nor its unit-bench set"
    "engine/fuzz/Fuzz.cpp:3: includes \"CRVHigh/Internal.h\": is not in the engine's public header set"
    "tests/crvtool_x_test.cpp:4: includes \"CRVLow/Bench.h\": is in neither the engine's public header set nor its tool set"
    "tests/other_test.cpp:2: includes \"CRVLow/Tool.h\": is not in the engine's public header set"
    "tools/crvtool/Tool.cpp:4: includes \"CRVLow/Low.h\": is in neither the engine's public header set nor its tool set")

set(good ${WORK_DIR}/good)
crv_tree(${good} FALSE)
crv_expect(${good} units FALSE)
crv_expect(${good} face FALSE)

if(failures)
    list(JOIN failures "\n\n" text)
    message(FATAL_ERROR "${text}")
endif()
