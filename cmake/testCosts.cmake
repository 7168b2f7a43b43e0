# Run by ctest after the lists of the discovered tests (see
# tests/CMakeLists.txt): gives each test of tests/testTimes.cmake its time
# in seconds as its COST, above the COST of every other test (at most 1),
# so that on a fresh build the longest start first. BRM_TEST_LISTS_DIR is the folder of
# the discovered lists (*_tests.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../tests/testTimes.cmake)

set(brm_long_names)
set(brm_long_costs)
list(LENGTH brm_test_seconds brm_n)
math(EXPR brm_last "${brm_n} - 2")
foreach(brm_i RANGE 0 ${brm_last} 2)
  math(EXPR brm_j "${brm_i} + 1")
  list(GET brm_test_seconds ${brm_i} brm_name)
  list(GET brm_test_seconds ${brm_j} brm_seconds)
  list(APPEND brm_long_names "${brm_name}")
  list(APPEND brm_long_costs ${brm_seconds})
endforeach()

file(GLOB brm_lists "${BRM_TEST_LISTS_DIR}/*_tests.cmake")
foreach(brm_list IN LISTS brm_lists)
  file(READ "${brm_list}" brm_text)
  string(REGEX MATCHALL "add_test\\(\\[=\\[[^]]*\\]=\\]" brm_adds "${brm_text}")
  foreach(brm_add IN LISTS brm_adds)
    string(REGEX REPLACE "^add_test\\(\\[=\\[(.*)\\]=\\]$" "\\1" brm_full "${brm_add}")
    string(REGEX REPLACE "  # GetParam\\(\\) = .*$" "" brm_base "${brm_full}")
    list(FIND brm_long_names "${brm_base}" brm_at)
    if(brm_at GREATER_EQUAL 0)
      list(GET brm_long_costs ${brm_at} brm_cost)
      set_tests_properties("${brm_full}" PROPERTIES COST ${brm_cost})
    endif()
  endforeach()
endforeach()
