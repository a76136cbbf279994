# How the FITS decoder links CFITSIO. The decoder is started once per standard file, and the
# shared CFITSIO brings 36 libraries with it (a web client for its URL drivers, TLS, Kerberos,
# LDAP...): loading and relocating them takes about 8 ms of every start. Where the system has
# CFITSIO's static archive, the decoder links that instead, with stand-ins for the web client
# (host/fits/no_network.cpp), and starts with libc, libm, zlib and bzip2 only; otherwise it
# links the shared library. The archive is taken only when a program linked with it the same
# way builds, so that an archive with other needs falls back to the shared library.
#
#   greyview_decoder_cfitsio(TARGET)   links CFITSIO (and its needs) into the decoder TARGET
option(GREYVIEW_DECODER_STATIC_CFITSIO
  "Link CFITSIO's static archive into greyview-fits-decoder when the system has one" ON)

set(GREYVIEW_DECODER_CFITSIO_ARCHIVE OFF)
if(GREYVIEW_DECODER_STATIC_CFITSIO)
  find_library(GREYVIEW_CFITSIO_A NAMES libcfitsio.a HINTS ${CFITSIO_LIBRARY_DIRS})
  find_library(GREYVIEW_BZ2_LIBRARY NAMES bz2)
  if(GREYVIEW_CFITSIO_A AND GREYVIEW_BZ2_LIBRARY)
    set(probe ${CMAKE_BINARY_DIR}/cfitsio_archive_probe.cpp)
    file(WRITE ${probe}
      "#include <fitsio.h>\nint main() { return fits_init_cfitsio() + fits_is_reentrant(); }\n")
    try_compile(archive_links ${CMAKE_BINARY_DIR}/cfitsio_archive_probe
      SOURCES ${probe} ${PROJECT_SOURCE_DIR}/host/fits/no_network.cpp
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CFITSIO_INCLUDE_DIRS}"
      LINK_LIBRARIES ${GREYVIEW_CFITSIO_A} ZLIB::ZLIB ${GREYVIEW_BZ2_LIBRARY} m Threads::Threads)
    if(archive_links)
      set(GREYVIEW_DECODER_CFITSIO_ARCHIVE ON)
    endif()
  endif()
  if(NOT GREYVIEW_DECODER_CFITSIO_ARCHIVE)
    message(STATUS "No CFITSIO archive to link: the FITS decoder uses the shared CFITSIO")
  endif()
endif()

function(greyview_decoder_cfitsio target)
  if(GREYVIEW_DECODER_CFITSIO_ARCHIVE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host/fits/no_network.cpp)
    target_include_directories(${target} SYSTEM PRIVATE ${CFITSIO_INCLUDE_DIRS})
    target_link_libraries(${target} PRIVATE ${GREYVIEW_CFITSIO_A} ZLIB::ZLIB
      ${GREYVIEW_BZ2_LIBRARY} m Threads::Threads)
  else()
    target_link_libraries(${target} PRIVATE PkgConfig::CFITSIO)
  endif()
  # The decoder loads no module: the unwinder its threads and exceptions use is linked in too,
  # and libgcc_s is not loaded.
  if(GREYVIEW_CXX_RUNTIME_STATIC)
    target_link_options(${target} PRIVATE -static-libgcc)
  endif()
endfunction()
