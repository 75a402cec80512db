# Installed layout: the program folder is lib/quenda (the program finds its
# script fragments in bin/ and its help page in help/ below it, the launcher
# its workspace template in workspace/); bin/quenda and the tools are links.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/WorkspaceTemplate.cmake)
set(QUENDA_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/quenda)

install(TARGETS quenda quenda-store quenda-siteini RUNTIME DESTINATION ${QUENDA_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/fragments/Cuttop.db ${PROJECT_SOURCE_DIR}/app/fragments/Cutbottom.db
        DESTINATION ${QUENDA_PROGRAM_DIR}/bin)

install(FILES ${PROJECT_SOURCE_DIR}/app/help/index.html DESTINATION ${QUENDA_PROGRAM_DIR}/help)
install(FILES ${QUENDA_TEMPLATE_DIR}/site.ini ${QUENDA_TEMPLATE_DIR}/max.edb
        DESTINATION ${QUENDA_PROGRAM_DIR}/workspace)

install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/quenda-launch DESTINATION ${QUENDA_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenda.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quenda.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

foreach(program quenda quenda-launch quenda-store quenda-siteini)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${QUENDA_PROGRAM_DIR}/${program}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenda)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quenda developers <quenda@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Downloads a queue of video pages and crops each clip")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6, libqt6dbus6, qt6-qpa-plugins, libcurl4, libsqlite3-0, libssl3, ffmpeg, fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
