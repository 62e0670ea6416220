# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: everything `cmake --install` puts under /usr, as quillo_<version>_amd64.deb.
# Its dependencies are what the installed binaries link (dpkg-shlibdeps), plus OpenBLAS, which
# libtorch reaches only through the libblas.so.3 alternative and which makes the model five
# times faster than the reference BLAS.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillo developers")
set(CPACK_PACKAGE_CONTACT ${QUILLO_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove unwanted objects from photos")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillo is a desktop photo tool: open a photo, paint over an unwanted
object with a soft brush and erase it. The painted area is filled by the
LaMa inpainting model, which runs locally; the model is downloaded once
from within the application and works offline from then on.

The package also holds quillo-cli, which converts and erases photos from
the command line, a whole folder at a time, and manages the installed
model.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libopenblas0-openmp)
# Native under a Wayland session (X11 works without it), and Qt's own texts (standard buttons,
# the file dialog) in the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# What the package must hold, for scripts/package-check. The engine is there once its target is.
set(quillo_package_files
    usr/bin/quillo
    usr/bin/quillo-cli
    usr/share/applications/io.quillo.Quillo.desktop
    usr/share/icons/hicolor/scalable/apps/io.quillo.Quillo.svg
    usr/share/metainfo/io.quillo.Quillo.metainfo.xml
    usr/share/man/man1/quillo.1.gz
    usr/share/man/man1/quillo-cli.1.gz
    usr/share/doc/quillo/copyright
    usr/share/doc/quillo/changelog.gz
    usr/share/quillo/translations/quillo_de.qm)
if(TARGET quillo-engine)
    list(APPEND quillo_package_files usr/${CMAKE_INSTALL_LIBEXECDIR}/quillo/quillo-engine)
endif()
list(JOIN quillo_package_files "\n" quillo_package_list)
file(WRITE ${PROJECT_BINARY_DIR}/package-files.txt "${quillo_package_list}\n")

include(CPack)
