# Helpers for the object's side of the build.
#
# vizez_object_library(NAME DIR [DEPS...]): a static library of every .cc in
# DIR, position independent with hidden symbols, so that each object image
# links its own private copy (its own globals) into one shared module.
function(vizez_object_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
  if(NOT sources)
    message(FATAL_ERROR "${name}: no sources in ${dir}/")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${VIZEZ_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# vizez_object_image(NAME SOURCES... LIBS...): an object image, one loadable
# module. Only the prologue symbol is exported; everything else, the static
# libraries included, stays private to the image.
function(vizez_object_image name)
  cmake_parse_arguments(IMG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${IMG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON
                                           LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/objects)
  target_link_libraries(${name} PRIVATE ${IMG_LIBS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()
