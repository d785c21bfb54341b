# cmake --install: the program laid out for Linux under any prefix. QLR, the host and the resource
# base find one another relative to their own folders (prefs/app_paths.cpp, common/app_constants.h),
# so only the browsers' host manifests carry the prefix.
#   bin/QLR, bin/qlr -> QLR, bin/qlr-get
#   lib/quillary-qlr/veskel_host
#   share/quillary-qlr/resources/        the resource base
#   share/quillary-qlr/extension/, extension-firefox/   the browser extension, to load unpacked
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1
#   lib/mozilla/native-messaging-hosts/  Firefox's system-wide host manifest
#   etc/chromium/... and etc/opt/chrome/native-messaging-hosts/   links to the Chromium family's
#       manifest in share/quillary-qlr (links, so that removing the package takes them too)
# With the prefix /usr, etc/ is /etc, where Chromium and Chrome look.
if(WIN32)
    return()
endif()

set(QLR_APP_ID com.quillary.qlr)
# common/app_constants.h: INSTALLED_HOST_DIR.
set(QLR_INSTALL_HOST_DIR lib/quillary-qlr)
set(QLR_INSTALL_SHARE_DIR share/quillary-qlr)
set(QLR_LINUX_PACKAGING ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS QLR qlr-get RUNTIME DESTINATION bin)
install(TARGETS veskel_host RUNTIME DESTINATION ${QLR_INSTALL_HOST_DIR})

# The resource base as the build's bin/resources holds it, less the sources of the rendered images
# (the tray image in src/static/data is read at run time).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${QLR_INSTALL_SHARE_DIR}/resources
    PATTERN src/icons EXCLUDE
    PATTERN src/theme EXCLUDE
    PATTERN src/logo.svg EXCLUDE
    PATTERN src/render_icons.sh EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/extension/ DESTINATION ${QLR_INSTALL_SHARE_DIR}/extension
    PATTERN tests EXCLUDE
    PATTERN node_modules EXCLUDE
    PATTERN package.json EXCLUDE
    PATTERN package-lock.json EXCLUDE
    PATTERN manifest.firefox.json EXCLUDE)
install(DIRECTORY ${QLR_FIREFOX_EXTENSION}/ DESTINATION ${QLR_INSTALL_SHARE_DIR}/extension-firefox)

install(FILES ${QLR_LINUX_PACKAGING}/${QLR_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${QLR_LINUX_PACKAGING}/${QLR_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${QLR_LINUX_PACKAGING}/icons/hicolor DESTINATION share/icons)
install(FILES ${CMAKE_SOURCE_DIR}/resources/src/logo.svg DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${QLR_APP_ID}.svg)
install(FILES ${QLR_LINUX_PACKAGING}/man/QLR.1 ${QLR_LINUX_PACKAGING}/man/qlr-get.1 DESTINATION share/man/man1)

# The links and the manifests need the prefix the install is made for, which `cmake --install
# --prefix` may change after configuring: they are made at install time.
install(CODE "
    set(QLR_LINUX_PACKAGING \"${QLR_LINUX_PACKAGING}\")
    set(QLR_MANIFEST_STAGE \"${CMAKE_BINARY_DIR}/install-manifests\")
    set(QLR_INSTALL_HOST_DIR \"${QLR_INSTALL_HOST_DIR}\")
    set(QLR_INSTALL_SHARE_DIR \"${QLR_INSTALL_SHARE_DIR}\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/QlrInstallLinks.cmake\")")
