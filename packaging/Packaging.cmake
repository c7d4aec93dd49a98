# A Debian package of the installed tree: `cpack -G DEB` in a build folder, or
# scripts/package, which configures one for /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lapix)
set(CPACK_PACKAGE_VENDOR "Orvo Rare")
set(CPACK_PACKAGE_CONTACT "Lapix developers <lapix@lapix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "The station stores the chip reads of a tag reader in the race database\n"
  "(MariaDB or MySQL through ODBC), pairs them into passings, records laps and\n"
  "finishes and sends them on a serial port as timer lines. Its screens are\n"
  "Japanese. Includes the reader library libktcomm, a reader emulator and a\n"
  "timer-line monitor.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_STRIP_FILES ON)
# Libraries the programs link come from dpkg-shlibdeps; the rest are loaded at
# run time: the platform plugins, the ODBC driver for MariaDB, a Japanese font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, odbc-mariadb, fonts-ipafont-gothic | fonts-noto-cjk")
# Japanese OK / Yes / No in Qt's own dialogs; isql to look at the database;
# xdg-open to open an exported workbook in the desktop's application.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, unixodbc, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server")
include(CPack)
