# The output frame's binder (main window).
target_sources(lapix-gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/OutputFrameBinder.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFrameBinder.h)
