# The web client's built files (web/dist) are compiled into the program. Until the client is
# built, a placeholder page stands in.
set(WEB_DIST_DIR "${CMAKE_CURRENT_SOURCE_DIR}/web/dist")
# Watched even while it is missing, so the first client build switches over from the placeholder.
file(GLOB_RECURSE WEB_DIST_FILES CONFIGURE_DEPENDS "${WEB_DIST_DIR}/*")
if(EXISTS "${WEB_DIST_DIR}/index.html")
  set(WEB_FILES_DIR "${WEB_DIST_DIR}")
  set(WEB_FILES ${WEB_DIST_FILES})
else()
  set(WEB_FILES_DIR "${CMAKE_CURRENT_SOURCE_DIR}/assets/placeholder")
  file(GLOB_RECURSE WEB_FILES CONFIGURE_DEPENDS "${WEB_FILES_DIR}/*")
endif()
set(WEB_ASSETS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp")
add_custom_command(
  OUTPUT "${WEB_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WEB_FILES_DIR} -DOUTPUT=${WEB_ASSETS_CPP}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake"
  DEPENDS ${WEB_FILES} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake"
  COMMENT "Embedding the web client"
  VERBATIM)
