# Installation and packing. The model kit is one folder holding everything a
# channel simulator needs side by side: the library, its .ami parameter file
# and the .ibs file that names both. The tapline host goes to bin/ and finds
# the kit at ../tapline_rx/.
set(TAPLINE_KIT_DIR tapline_rx CACHE STRING "Folder of the installed model kit, relative to the prefix")

install(TARGETS tapline_rx LIBRARY DESTINATION ${TAPLINE_KIT_DIR} COMPONENT kit)
install(FILES
  ${PROJECT_SOURCE_DIR}/models/tapline_rx.ami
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
include(CPack)
