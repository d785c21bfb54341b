# Run at install time by cmake/QlrInstall.cmake, with the prefix of this install.
set(qlr_prefix "${CMAKE_INSTALL_PREFIX}")
set(qlr_root "$ENV{DESTDIR}")
# GNUInstallDirs' rule for the configuration folder.
if(qlr_prefix STREQUAL "/usr" OR qlr_prefix STREQUAL "/")
    set(qlr_etc /etc)
else()
    set(qlr_etc "${qlr_prefix}/etc")
endif()

function(qlr_install_link target link)
    get_filename_component(dir "${qlr_root}${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    message(STATUS "Installing: ${qlr_root}${link} -> ${target}")
    file(CREATE_LINK "${target}" "${qlr_root}${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${qlr_root}${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

function(qlr_install_manifest template destination)
    set(QLR_HOST_PATH "${qlr_prefix}/${QLR_INSTALL_HOST_DIR}/veskel_host")
    file(MAKE_DIRECTORY "${QLR_MANIFEST_STAGE}/${template}")
    configure_file("${QLR_LINUX_PACKAGING}/native-messaging/${template}.json.in"
        "${QLR_MANIFEST_STAGE}/${template}/com.quillary.qlr.json" @ONLY)
    # file(INSTALL) puts DESTDIR before the destination by itself.
    file(INSTALL "${QLR_MANIFEST_STAGE}/${template}/com.quillary.qlr.json" DESTINATION "${destination}")
endfunction()

qlr_install_link(QLR "${qlr_prefix}/bin/qlr")
qlr_install_link(QLR.1 "${qlr_prefix}/share/man/man1/qlr.1")

set(qlr_chromium_manifest "${qlr_prefix}/${QLR_INSTALL_SHARE_DIR}/native-messaging-hosts/com.quillary.qlr.json")
qlr_install_manifest(chromium "${qlr_prefix}/${QLR_INSTALL_SHARE_DIR}/native-messaging-hosts")
qlr_install_manifest(firefox "${qlr_prefix}/lib/mozilla/native-messaging-hosts")
qlr_install_link("${qlr_chromium_manifest}" "${qlr_etc}/chromium/native-messaging-hosts/com.quillary.qlr.json")
qlr_install_link("${qlr_chromium_manifest}" "${qlr_etc}/opt/chrome/native-messaging-hosts/com.quillary.qlr.json")
