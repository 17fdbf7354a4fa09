# Installation and packing. The model kit is one folder holding everything a
# channel simulator needs side by side: the library, its .ami parameter files
# (NRZ and PAM4) and the .ibs file that names them. The tapline host goes to
# bin/ and finds the kit at ../tapline_rx/.
set(TAPLINE_KIT_DIR tapline_rx CACHE STRING "Folder of the installed model kit, relative to the prefix")

# On Windows the DLL is a RUNTIME file; its import library stays out of the kit.
install(TARGETS tapline_rx
  LIBRARY DESTINATION ${TAPLINE_KIT_DIR} COMPONENT kit
  RUNTIME DESTINATION ${TAPLINE_KIT_DIR} COMPONENT kit
  ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
install(FILES
  ${PROJECT_SOURCE_DIR}/models/tapline_rx.ami
  ${PROJECT_SOURCE_DIR}/models/tapline_rx_pam4.ami
  ${PROJECT_SOURCE_DIR}/models/tapline_rx.ibs
  ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${TAPLINE_KIT_DIR} COMPONENT kit)
if(TAPLINE_BUILD_TOOLS)
  install(TARGETS tapline RUNTIME DESTINATION bin COMPONENT host)
endif()

set(CPACK_PACKAGE_NAME tapline_rx)
set(CPACK_PACKAGE_VENDOR "The Tapline developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR TGZ)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# One kit for both systems: point this at a finished Windows build tree
# (e.g. build/windows) and the package holds tapline_rx.dll next to the .so.
set(TAPLINE_KIT_WINDOWS_BUILD "" CACHE PATH "Build tree of the Windows DLL to pack into the kit")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
if(TAPLINE_KIT_WINDOWS_BUILD)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${TAPLINE_KIT_WINDOWS_BUILD};${PROJECT_NAME};kit;/")
endif()
include(CPack)
