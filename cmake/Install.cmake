# What `cmake --install` puts in a prefix: the client libraries other games
# link (static archives), their public headers under include/, the CMake
# package Tablehockey with one component per export set, and one pkg-config
# file per library.
#
#   find_package(Tablehockey CONFIG REQUIRED COMPONENTS room cloud)
#   target_link_libraries(app PRIVATE room::client cloud::services)
#
# A library's CMakeLists.txt asks for its installation with
# th_install_library; th_finish_install, called once at the end of the
# top-level CMakeLists.txt, writes the package from what was asked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TH_PACKAGE_NAME Tablehockey)
# The templates beside this file; the functions below run in the folders that
# call them, where CMAKE_CURRENT_LIST_DIR is the caller's.
set(TH_INSTALL_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TH_PACKAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${TH_PACKAGE_NAME})

# th_install_library(target
#   COMPONENT comp         package component; one export set and one namespace each
#   NAMESPACE ns           the installed target is ns::EXPORT_NAME
#   EXPORT_NAME name
#   [NEEDS comp...]        components whose targets this one links
#   [FIND_DEPENDENCIES "pkg args"...]  packages found again for the component
#   PKG_CONFIG name        the .pc file's name (without .pc)
#   [PKG_REQUIRES mod...]  pkg-config modules the library needs
#   [PKG_LIBS flag...])    further link flags (system libraries)
#
# The target's include directories become build-tree paths, and include/
# under the prefix once installed; its headers are the include folder given
# to target_include_directories (installed whole, so new headers follow).
function(th_install_library target)
  cmake_parse_arguments(L "" "COMPONENT;NAMESPACE;EXPORT_NAME;PKG_CONFIG"
                        "NEEDS;FIND_DEPENDENCIES;PKG_REQUIRES;PKG_LIBS" ${ARGN})
  foreach(required COMPONENT NAMESPACE EXPORT_NAME PKG_CONFIG)
    if(NOT L_${required})
      message(FATAL_ERROR "th_install_library(${target}): ${required} is missing")
    endif()
  endforeach()
  get_property(known_namespace GLOBAL PROPERTY TH_INSTALL_NAMESPACE_${L_COMPONENT})
  if(known_namespace AND NOT known_namespace STREQUAL L_NAMESPACE)
    message(FATAL_ERROR "th_install_library(${target}): component ${L_COMPONENT} "
                        "already has the namespace ${known_namespace}::")
  endif()

  # Source and build paths stay out of the installed interface.
  get_target_property(include_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(interface_dirs "")
  foreach(dir IN LISTS include_dirs)
    list(APPEND interface_dirs "$<BUILD_INTERFACE:${dir}>")
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${L_COMPONENT})
  endforeach()
  list(APPEND interface_dirs "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${interface_dirs}"
                                             EXPORT_NAME ${L_EXPORT_NAME})
  # The public headers use C++20 (concepts, designated initialisers).
  target_compile_features(${target} PUBLIC cxx_std_20)

  install(TARGETS ${target} EXPORT ${TH_PACKAGE_NAME}${L_COMPONENT}Targets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_COMPONENT}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${L_COMPONENT})

  set_property(GLOBAL PROPERTY TH_INSTALL_NAMESPACE_${L_COMPONENT} ${L_NAMESPACE})
  set_property(GLOBAL APPEND PROPERTY TH_INSTALL_COMPONENTS ${L_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TH_INSTALL_NEEDS_${L_COMPONENT} ${L_NEEDS})
  set_property(GLOBAL APPEND PROPERTY TH_INSTALL_FINDS_${L_COMPONENT} ${L_FIND_DEPENDENCIES})

  # pkg-config: the prefix is found from the .pc file's own place, so the
  # files stay right for whatever prefix `cmake --install --prefix` is given.
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
       ${CMAKE_INSTALL_PREFIX})
  set(PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  string(REGEX REPLACE "/$" "" PC_PREFIX "${PC_PREFIX}")
  set(PC_NAME ${L_PKG_CONFIG})
  set(PC_DESCRIPTION "${L_NAMESPACE}::${L_EXPORT_NAME} of the table-hockey client libraries")
  list(JOIN L_PKG_REQUIRES " " PC_REQUIRES)
  get_target_property(archive_name ${target} OUTPUT_NAME)
  if(NOT archive_name)
    set(archive_name ${target})
  endif()
  list(JOIN L_PKG_LIBS " " pc_more_libs)
  set(PC_LIBS "-L\${libdir} -l${archive_name} ${pc_more_libs}")
  string(STRIP "${PC_LIBS}" PC_LIBS)
  configure_file(${TH_INSTALL_TEMPLATE_DIR}/tablehockey.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${L_PKG_CONFIG}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${L_PKG_CONFIG}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${L_COMPONENT})
endfunction()

# Writes the package configuration (its component table from the
# th_install_library calls), its version file and the export of each component.
function(th_finish_install)
  get_property(components GLOBAL PROPERTY TH_INSTALL_COMPONENTS)
  list(REMOVE_DUPLICATES components)
  if(NOT components)
    return()
  endif()
  set(table "")
  foreach(component IN LISTS components)
    get_property(namespace GLOBAL PROPERTY TH_INSTALL_NAMESPACE_${component})
    get_property(needs GLOBAL PROPERTY TH_INSTALL_NEEDS_${component})
    get_property(finds GLOBAL PROPERTY TH_INSTALL_FINDS_${component})
    list(REMOVE_DUPLICATES needs)
    list(REMOVE_DUPLICATES finds)
    string(APPEND table "set(_th_needs_${component} ${needs})\n")
    string(APPEND table "set(_th_finds_${component}")
    foreach(find IN LISTS finds)
      string(APPEND table " \"${find}\"")
    endforeach()
    string(APPEND table ")\n")
    install(EXPORT ${TH_PACKAGE_NAME}${component}Targets NAMESPACE ${namespace}::
            FILE ${TH_PACKAGE_NAME}-${component}-targets.cmake
            DESTINATION ${TH_PACKAGE_CMAKE_DIR} COMPONENT ${component})
  endforeach()
  set(TH_PACKAGE_COMPONENTS "${components}")
  set(TH_PACKAGE_COMPONENT_TABLE "${table}")
  configure_package_config_file(
    ${TH_INSTALL_TEMPLATE_DIR}/TablehockeyConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/${TH_PACKAGE_NAME}Config.cmake
    INSTALL_DESTINATION ${TH_PACKAGE_CMAKE_DIR})
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/package/${TH_PACKAGE_NAME}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/${TH_PACKAGE_NAME}Config.cmake
                ${PROJECT_BINARY_DIR}/package/${TH_PACKAGE_NAME}ConfigVersion.cmake
          DESTINATION ${TH_PACKAGE_CMAKE_DIR})
endfunction()
