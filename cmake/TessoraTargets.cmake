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

# tessora_core_tests(<name> <link target>...)
# The *_test.cpp files of the current folder become one GoogleTest executable core_<name>_tests
# with a QCoreApplication for the whole run, labelled "core" (they also run under the sanitizers).
function(tessora_core_tests name)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(NOT test_sources)
        return()
    endif()
    set(target core_${name}_tests)
    add_executable(${target} ${test_sources})
    target_link_libraries(${target} PRIVATE ${ARGN} tessora_qt_gtest_main tessora_warnings GTest::gtest)
    target_compile_definitions(${target} PRIVATE TESSORA_TESTDATA_DIR="${TESSORA_TESTDATA_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS core)
endfunction()

# tessora_gui_tests(<name> <link target>...)
# The *_test.cpp files of the current folder become one GoogleTest executable gui_<name>_tests
# with a QApplication for the whole run, on Qt's offscreen platform, labelled "gui".
function(tessora_gui_tests name)
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(NOT test_sources)
        return()
    endif()
    set(target gui_${name}_tests)
    add_executable(${target} ${test_sources})
    target_link_libraries(${target} PRIVATE ${ARGN} tessora_widgets_gtest_main Qt6::Test tessora_warnings GTest::gtest)
    target_compile_definitions(${target} PRIVATE TESSORA_TESTDATA_DIR="${TESSORA_TESTDATA_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "gui;${name}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
