# kelvo::skia: the static Skia m52 (CPU raster only) that scripts/build-skia
# builds once per machine into ${KELVO_DEPS_DIR}/skia-m52. The target carries
# the include folders, the SK_* definitions Skia was built with (its generated
# SkUserConfig.h adds the rest) and the libraries its objects need.

if(TARGET kelvo::skia)
  return()
endif()

if(DEFINED ENV{KELVO_DEPS_DIR} AND NOT "$ENV{KELVO_DEPS_DIR}" STREQUAL "")
  set(_kelvo_deps_default "$ENV{KELVO_DEPS_DIR}")
else()
  set(_kelvo_deps_default "$ENV{HOME}/.cache/kelvo-deps")
endif()
set(KELVO_DEPS_DIR "${_kelvo_deps_default}" CACHE PATH
    "Per-machine cache of third-party builds (scripts/build-skia)")
unset(_kelvo_deps_default)

set(_skia_dir "${KELVO_DEPS_DIR}/skia-m52")
if(NOT EXISTS "${_skia_dir}/skia-config.cmake" OR NOT EXISTS "${_skia_dir}/lib/libskia.a")
  message(FATAL_ERROR
    "Skia m52 not found in ${_skia_dir}. Run scripts/setup (or scripts/build-skia with "
    "KELVO_DEPS_DIR=${KELVO_DEPS_DIR}) first.")
endif()
include("${_skia_dir}/skia-config.cmake")

find_package(Threads REQUIRED)

set(_skia_includes)
foreach(sub IN LISTS KELVO_SKIA_INCLUDE_SUBDIRS)
  list(APPEND _skia_includes "${_skia_dir}/include/${sub}")
endforeach()

add_library(kelvo::skia STATIC IMPORTED GLOBAL)
set_target_properties(kelvo::skia PROPERTIES
  IMPORTED_LOCATION "${_skia_dir}/lib/libskia.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_skia_includes}"
  INTERFACE_COMPILE_DEFINITIONS "${KELVO_SKIA_DEFINITIONS}"
  INTERFACE_LINK_LIBRARIES "${KELVO_SKIA_LINK_LIBRARIES};Threads::Threads;${CMAKE_DL_LIBS}")
# Imported include folders count as system folders: Skia's own headers stay
# out of the project's warnings.

unset(_skia_includes)
unset(_skia_dir)
