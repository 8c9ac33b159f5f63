# The web client's built files are compiled into the program. Until the client is built,
# a placeholder page stands in.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/web/dist/index.html")
  set(WEB_DIST_DIR "${CMAKE_CURRENT_SOURCE_DIR}/web/dist")
else()
  set(WEB_DIST_DIR "${CMAKE_CURRENT_SOURCE_DIR}/assets/placeholder")
endif()
file(GLOB_RECURSE WEB_DIST_FILES CONFIGURE_DEPENDS "${WEB_DIST_DIR}/*")
set(WEB_ASSETS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp")
add_custom_command(
  OUTPUT "${WEB_ASSETS_CPP}"
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WEB_DIST_DIR} -DOUTPUT=${WEB_ASSETS_CPP}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake"
  DEPENDS ${WEB_DIST_FILES} "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_files.cmake"
  COMMENT "Embedding the web client"
  VERBATIM)
