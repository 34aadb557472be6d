# tessora_unit_tests(<prefix> <folder>...)
# Each folder's *_test.cpp files become one GoogleTest executable <prefix>_<folder>_tests,
# registered with CTest test by test.
function(tessora_unit_tests prefix link_target)
    foreach(folder IN LISTS ARGN)
        file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
        if(NOT test_sources)
            continue()
        endif()
        set(target ${prefix}_${folder}_tests)
        add_executable(${target} ${test_sources})
        target_link_libraries(${target} PRIVATE ${link_target} tessora_warnings GTest::gtest GTest::gtest_main)
        target_compile_definitions(${target} PRIVATE TESSORA_TESTDATA_DIR="${TESSORA_TESTDATA_DIR}")
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${prefix})
    endforeach()
endfunction()

# tessora_core_tests(<name> [TEMPLATE] [GTEST_MAIN] [LABEL <label>] <link target>...
#                    [EXCLUDE <file>...] [LARGE <test>...])
# The *_test.cpp files of the current folder (but the EXCLUDE ones) become one GoogleTest
# executable core_<name>_tests, labelled "core" (they also run under the sanitizers) and LABEL.
# Its main makes a QCoreApplication for the whole run; GTEST_MAIN takes GoogleTest's own main
# instead (tests with no Qt event loop), none is linked when a test file brings its own. TEMPLATE:
# the tests open the integrity database template, TESSORA_TEMPLATE names it and it is built first.
# LARGE names tests (Suite.Name) that take minutes under the sanitizers: they are labelled "large"
# alone, so the default pass runs them and the sanitizer pass does not.
function(tessora_core_tests name)
    tessora_folder_tests(core ${name} ${ARGN})
endfunction()

# tessora_gui_tests(<name> [TEMPLATE] [LABEL <label>] <link target>...)
# The *_test.cpp files of the current folder become one GoogleTest executable gui_<name>_tests
# with a QApplication for the whole run, on Qt's offscreen platform, labelled "gui" and <name>.
function(tessora_gui_tests name)
    tessora_folder_tests(gui ${name} LABEL ${name} ${ARGN})
endfunction()

function(tessora_folder_tests kind name)
    cmake_parse_arguments(PARSE_ARGV 2 arg "TEMPLATE;GTEST_MAIN;OWN_MAIN" "LABEL" "EXCLUDE;LARGE")
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(excluded IN LISTS arg_EXCLUDE)
        list(REMOVE_ITEM test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(NOT test_sources)
        return()
    endif()
    set(target ${kind}_${name}_tests)
    set(labels ${kind} ${arg_LABEL})
    add_executable(${target} ${test_sources})
    target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} tessora_warnings GTest::gtest)
    target_compile_definitions(${target} PRIVATE TESSORA_TESTDATA_DIR="${TESSORA_TESTDATA_DIR}")
    if(arg_TEMPLATE)
        target_compile_definitions(${target} PRIVATE TESSORA_TEMPLATE="${TESSORA_PROGRAM_DIR}/tessora1.crv")
        add_dependencies(${target} tessora_template)
    endif()
    if(kind STREQUAL "gui")
        target_link_libraries(${target} PRIVATE tessora_widgets_gtest_main Qt6::Test)
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    else()
        if(arg_GTEST_MAIN)
            target_link_libraries(${target} PRIVATE GTest::gtest_main)
        elseif(NOT arg_OWN_MAIN)
            target_link_libraries(${target} PRIVATE tessora_qt_gtest_main)
        endif()
        if(arg_LARGE)
            string(REPLACE ";" ":" large "${arg_LARGE}")
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${large}"
                                 PROPERTIES LABELS "${labels}")
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${large}"
                                 PROPERTIES LABELS large)
        else()
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
        endif()
    endif()
endfunction()
