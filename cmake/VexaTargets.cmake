# Warnings are errors for our own code only.
function(vexa_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
endfunction()

# One static library per layer. Sources are every .cpp of the folder; DEPS names the only layers
# (and outside libraries) it may use, which is how the layering is enforced.
function(vexa_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(vexa_${name} STATIC ${sources})
    vexa_warnings(vexa_${name})
    set(scope PUBLIC)
  else()
    add_library(vexa_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  # Includes name their layer: #include "kernel/RunSettings.h".
  target_include_directories(vexa_${name} ${scope} $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
  target_link_libraries(vexa_${name} ${scope} ${ARG_DEPS})
endfunction()

# A program into build/bin (or a subfolder of it).
function(vexa_program name)
  cmake_parse_arguments(ARG "" "SUBDIR" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vexa_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_SUBDIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${ARG_SUBDIR})
  endif()
endfunction()
