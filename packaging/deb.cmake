# The Debian package: `make package` writes build/greyview_<version>_<arch>.deb with everything
# `cmake --install` puts in place, under /usr. It is made in build-package/, a Release build
# configured for the prefix /usr, so the window module lies in Debian's multiarch folder
# (/usr/lib/<triplet>/greyview, a private folder that needs no ldconfig run). Its dependencies are those dpkg-shlibdeps finds in the binaries; the window module's
# SDL2 is among them, so an installed greyview opens its window with nothing more to install.
set(GREYVIEW_MAINTAINER "greyview maintainers <maintainers@users.noreply.c-seed-c1f0729d.example>"
  CACHE STRING "The package's Maintainer field")

# The changelog's latest entry names the version the package is built with.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog GREYVIEW_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT GREYVIEW_CHANGELOG_TOP MATCHES "^greyview \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog has no entry for ${PROJECT_VERSION} at its top: the "
    "package would carry a changelog of another version")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME greyview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GREYVIEW_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "viewers for grey-scale FITS and camera image files")
# The long description, after the summary line; "." is the blank line between paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "greyview shows a FITS primary image or a camera image file in 256 grey levels
on the 800 x 600 screen of a small emulated PC, exactly as the DOS-era viewer
it brings to Linux did: it picks the black and white levels from the image or
from its header, lets each typed line switch between two grey palettes, and
prints the levels it used. The screen is shown in a window or written to a PNG
file for scripts.
.
greyview-export writes the same images as standard FITS files.
.
greyview-look is the quick-look viewer of today for the same files and every
standard FITS file: area-averaging shrink, zscale and percentile limits,
stretches, a resizable window with pan, zoom and pixel readout, PNG pictures
and thumbnails in batches, a desktop entry and a thumbnailer.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# `make package` builds in a tree of its own configured for /usr, and puts the package in the
# main build folder.
set(GREYVIEW_PACKAGE_OUTPUT ${PROJECT_BINARY_DIR} CACHE PATH "Where the package is written")
set(CPACK_OUTPUT_FILE_PREFIX ${GREYVIEW_PACKAGE_OUTPUT})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GREYVIEW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# greyview-look's window writes its text in DejaVu Sans Mono, which no library brings along.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# Folders the package shares with the system are not its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Manual pages compressed, the changelog and the copyright file added, as Debian has them.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage_docs.cmake)
set(CPACK_GREYVIEW_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
