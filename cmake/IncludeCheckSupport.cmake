# What the include checks (CheckEngineIncludes.cmake, CheckProgramIncludes.cmake) and their tests
# share; included by those cmake -P scripts.

# include_check_line_of(<file> <text> <out>): the number of the line of `file` where `text` first
# stands, 0 when it does not.
function(include_check_line_of file text out)
    file(READ ${file} content)
    string(FIND "${content}" "${text}" pos)
    set(line 0)
    if(pos GREATER_EQUAL 0)
        string(SUBSTRING "${content}" 0 ${pos} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines line)
        math(EXPR line "${line} + 1")
    endif()
    set(${out} ${line} PARENT_SCOPE)
endfunction()

# include_check_judge_run(<what> <output> <result> <should fail> <reported regex> <expected line>...)
# Holds one run of a check against what it should have done: failed or passed, printed each
# expected line, and printed no more problems (lines matching <reported regex>) than expected.
# Each miss is appended to `failures` in the caller's scope, prefixed with <what>.
function(include_check_judge_run what text result should_fail reported_regex)
    if(should_fail AND result EQUAL 0)
        list(APPEND failures "${what} passed a tree it must refuse:\n${text}")
    elseif(NOT should_fail AND NOT result EQUAL 0)
        list(APPEND failures "${what} refused a sound tree:\n${text}")
    endif()
    set(expected ${ARGN})
    foreach(line IN LISTS expected)
        string(FIND "${text}" "${line}\n" at)
        if(at LESS 0)
            list(APPEND failures "${what} did not report: ${line}\n--- its output:\n${text}")
        endif()
    endforeach()
    string(REGEX MATCHALL "${reported_regex}" reported "${text}")
    list(LENGTH reported got)
    list(LENGTH expected want)
    if(NOT got EQUAL want)
        list(APPEND failures "${what} reported ${got} problem(s), not ${want}:\n${text}")
    endif()
    set(failures ${failures} PARENT_SCOPE)
endfunction()
