# Term resolution and the recording of a passing (the end of the chip path).
target_sources(lapix-core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TermResolver.h ${CMAKE_CURRENT_LIST_DIR}/TermResolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Recorder.h ${CMAKE_CURRENT_LIST_DIR}/Recorder.cpp)
