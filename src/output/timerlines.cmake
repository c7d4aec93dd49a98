target_sources(lapix-core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TimerLines.cpp ${CMAKE_CURRENT_LIST_DIR}/TimerLines.h)
