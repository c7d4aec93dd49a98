# Output port settings, test send, processing method and the auxiliary window.
target_sources(lapix-core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/OutputSettings.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputSettings.h
  ${CMAKE_CURRENT_LIST_DIR}/FinSender.cpp ${CMAKE_CURRENT_LIST_DIR}/FinSender.h)
target_sources(lapix-gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Usub.cpp ${CMAKE_CURRENT_LIST_DIR}/Usub.h)
