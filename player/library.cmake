# The installed player: libquandrel-player (shared, with a version and a
# soname, exporting the C interface alone; and static, for C and C++), with
# the sound device it needs, its headers under include/quandrel, a
# pkg-config file and a CMake package (find_package(QuandrelPlayer) gives
# Quandrel::player and Quandrel::player_static).
#
# Installed under lib/ and include/ of the prefix, whatever the system (the
# pkg-config file finds them from where it lies).
#
# Built from the same sources as quandrel_player, a second time as
# position-independent code with hidden symbols; the show's own static
# build is left as it is.
include(CMakePackageConfigHelpers)

set(QUANDREL_PLAYER_VERSION 1.0.0)
set(QUANDREL_PLAYER_SOVERSION 1)

# On Windows (the mingw-w64 cross build) the shared library is a DLL with its
# import library (libquandrel-player.dll.a) beside the static one; like the
# programs it carries the C and C++ run times in itself, so that it needs
# only system DLLs.
option(QUANDREL_PACKAGE "Build and install the player library and its package files" ON)
if(NOT QUANDREL_PACKAGE)
  return()
endif()

get_target_property(quandrel_player_sources quandrel_player SOURCES)
list(TRANSFORM quandrel_player_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
set(quandrel_device_dir ${PROJECT_SOURCE_DIR}/platform)
set(quandrel_device_sources
  ${quandrel_device_dir}/audio_device.cpp
  ${quandrel_device_dir}/audio_device_virtual.cpp
  ${quandrel_device_dir}/clock.cpp
  ${quandrel_device_dir}/file_names.cpp
)
if(WIN32)
  list(APPEND quandrel_device_sources
    ${quandrel_device_dir}/audio_device_win32.cpp
    ${quandrel_device_dir}/thread_priority_win32.cpp)
  set(quandrel_device_libs ole32)
  set(quandrel_pc_requires "")
  set(quandrel_pc_libs_private "-lole32 -lstdc++ -lpthread")
else()
  list(APPEND quandrel_device_sources
    ${quandrel_device_dir}/audio_device_sdl.cpp
    ${quandrel_device_dir}/library_chatter.cpp
    ${quandrel_device_dir}/thread_priority.cpp)
  set(quandrel_device_libs SDL2::SDL2 ${CMAKE_DL_LIBS})
  set(quandrel_pc_requires "sdl2")
  set(quandrel_pc_libs_private "-lstdc++ -lm -lpthread -ldl")
endif()

add_library(quandrel_player_objects OBJECT ${quandrel_player_sources} ${quandrel_device_sources})
set_target_properties(quandrel_player_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(quandrel_player_objects PRIVATE QUANDREL_PLAYER_EXPORTS)
target_include_directories(quandrel_player_objects PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(quandrel_player_objects PRIVATE ${quandrel_device_libs} Threads::Threads)

set(quandrel_public_include
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:include/quandrel>)

add_library(quandrel_player_shared SHARED $<TARGET_OBJECTS:quandrel_player_objects>)
set_target_properties(quandrel_player_shared PROPERTIES
  OUTPUT_NAME quandrel-player
  EXPORT_NAME player
  VERSION ${QUANDREL_PLAYER_VERSION}
  SOVERSION ${QUANDREL_PLAYER_SOVERSION})
target_include_directories(quandrel_player_shared INTERFACE ${quandrel_public_include})
target_link_libraries(quandrel_player_shared PRIVATE ${quandrel_device_libs} Threads::Threads)
if(NOT WIN32)
  # Only the C interface leaves the library, template instances of the
  # standard library included.
  target_link_options(quandrel_player_shared PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/package/exports.map)
  if(NOT QUANDREL_SANITIZE)
    target_link_options(quandrel_player_shared PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET quandrel_player_shared APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/package/exports.map)
endif()

add_library(quandrel_player_archive STATIC $<TARGET_OBJECTS:quandrel_player_objects>)
set_target_properties(quandrel_player_archive PROPERTIES
  OUTPUT_NAME quandrel-player
  EXPORT_NAME player_static)
target_include_directories(quandrel_player_archive INTERFACE ${quandrel_public_include})
target_link_libraries(quandrel_player_archive INTERFACE ${quandrel_device_libs} Threads::Threads)

# ---- installation ----
install(TARGETS quandrel_player_shared quandrel_player_archive
  EXPORT QuandrelPlayerTargets
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  RUNTIME DESTINATION bin)
# The headers keep their folders, so that their own includes
# ("player/song.h") find each other under include/quandrel.
install(FILES
  quandrel_player.h
  player.h
  song.h
  it_song.h
  stream.h
  memory_stream.h
  file_stream.h
  DESTINATION include/quandrel/player)
install(FILES ${quandrel_device_dir}/audio_device.h
  DESTINATION include/quandrel/platform)

install(EXPORT QuandrelPlayerTargets
  NAMESPACE Quandrel::
  DESTINATION lib/cmake/QuandrelPlayer)
configure_package_config_file(package/QuandrelPlayerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuandrelPlayerConfig.cmake
  INSTALL_DESTINATION lib/cmake/QuandrelPlayer)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuandrelPlayerConfigVersion.cmake
  VERSION ${QUANDREL_PLAYER_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QuandrelPlayerConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuandrelPlayerConfigVersion.cmake
  DESTINATION lib/cmake/QuandrelPlayer)

configure_file(package/quandrel-player.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quandrel-player.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quandrel-player.pc
  DESTINATION lib/pkgconfig)
