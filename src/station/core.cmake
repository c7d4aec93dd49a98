target_sources(lapix-core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TimeValues.cpp ${CMAKE_CURRENT_LIST_DIR}/TimeValues.h
  ${CMAKE_CURRENT_LIST_DIR}/uLog.cpp ${CMAKE_CURRENT_LIST_DIR}/uLog.h
  ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsFile.h)
