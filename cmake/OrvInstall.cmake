# `cmake --install` of what a plugin library is built against (App/ installs the command itself): the
# headers and the CMake package that finds them (find_package(Orvanta), the target Orvanta::Plugin).
# The headers keep the paths they are included by ("OrvantaLib/Classes/Public/...",
# "Platform/Core/...") below include/orvanta; nlohmann_json and fmt come from the system.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvanta)
set(ORV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvanta)

foreach(_orv_headers OrvantaLib/Classes/Public Platform/Core Platform/Ui)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_orv_headers}/ DESTINATION ${ORV_INSTALL_INCLUDEDIR}/${_orv_headers}
          FILES_MATCHING PATTERN "*.hpp")
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/OrvantaLib/OrvantaVersion.hpp
        DESTINATION ${ORV_INSTALL_INCLUDEDIR}/OrvantaLib)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvantaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/OrvantaConfig.cmake
  INSTALL_DESTINATION ${ORV_INSTALL_CMAKEDIR}
  PATH_VARS ORV_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR)
# A plugin library runs only in the shell whose headers it was built against: the exact version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/OrvantaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ExactVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/OrvantaConfig.cmake ${PROJECT_BINARY_DIR}/package/OrvantaConfigVersion.cmake
        DESTINATION ${ORV_INSTALL_CMAKEDIR})
