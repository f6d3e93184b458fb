# Every dependency comes from Debian's packages (see scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

# wxWidgets through wx-config: one interface target for the non-GUI part (threads, text files,
# command-line parser) and one for the window (core, webview).
find_program(WX_CONFIG NAMES wx-config REQUIRED)
function(vexa_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs} OUTPUT_VARIABLE cxxflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs} OUTPUT_VARIABLE ldflags
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  set(includes "")
  set(defs "")
  set(other "")
  foreach(flag IN LISTS cxxflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND includes "${CMAKE_MATCH_1}")
    elseif(flag STREQUAL "-DwxUSE_GUI=0")
      # The base target reaches the window code through the layers below it; the base headers
      # need no switch to stay out of the GUI.
    elseif(flag MATCHES "^-D(.*)")
      list(APPEND defs "${CMAKE_MATCH_1}")
    else()
      list(APPEND other "${flag}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  # System includes: the toolkit's headers are not held to our warning level.
  target_include_directories(${name} SYSTEM INTERFACE ${includes})
  target_compile_definitions(${name} INTERFACE ${defs})
  target_compile_options(${name} INTERFACE ${other})
  target_link_libraries(${name} INTERFACE ${ldflags})
endfunction()
vexa_wx_target(vexa::wxbase "base")
vexa_wx_target(vexa::wxgui "webview,core,base")

if(VEXA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VEXA_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(VEXA_BENCH OFF)
  endif()
endif()
