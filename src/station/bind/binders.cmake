# Binders: the main window's controls connected to the core logic.
target_sources(lapix-gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Controls.h
  ${CMAKE_CURRENT_LIST_DIR}/ReaderFrameBinder.h ${CMAKE_CURRENT_LIST_DIR}/ReaderFrameBinder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TournamentBinder.h ${CMAKE_CURRENT_LIST_DIR}/TournamentBinder.cpp)
