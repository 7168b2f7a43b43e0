# The sources of the system's library, shared by the program's build (the
# root CMakeLists.txt) and the fuzz targets (fuzz/CMakeLists.txt): every .cpp
# file of the source folders except the program entry. Sets BRM_ROOT (the
# repository root), BRM_FOLDERS and BRM_SOURCES.
get_filename_component(BRM_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(BRM_FOLDERS core settings coalescent recombination sfs inference)
set(BRM_SOURCES)
foreach(dir ${BRM_FOLDERS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${BRM_ROOT}/${dir}/*.cpp)
  list(APPEND BRM_SOURCES ${dir_sources})
endforeach()
list(REMOVE_ITEM BRM_SOURCES ${BRM_ROOT}/settings/brindlemoor.cpp)
