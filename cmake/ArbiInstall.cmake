# The installed product: arbi-host and its tools in bin/, the plug-in and the platform libraries
# side by side in lib/ (the plug-in finds them beside itself), the dashboard in share/arbimonitor/web,
# the systemd units of the server and the quote feed in lib/systemd/system, the tmpfiles and sysusers
# rules in lib/tmpfiles.d and lib/sysusers.d, an example if-config.xml in share/arbimonitor/examples.
# With the prefix /usr (the .deb) these are the directories systemd reads.
install(TARGETS arbi-host quote-feed dbgate-passwd RUNTIME DESTINATION bin)
install(TARGETS arbimonitor msgkit quotelink vantix dbgate LIBRARY DESTINATION lib)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION share/arbimonitor/web)
install(FILES ${CMAKE_SOURCE_DIR}/platform/dbgate/schema.sql DESTINATION share/arbimonitor)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/if-config.xml.example DESTINATION share/arbimonitor/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/arbimonitor)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/arbimonitor.tmpfiles DESTINATION lib/tmpfiles.d RENAME arbimonitor.conf)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/arbimonitor.sysusers DESTINATION lib/sysusers.d RENAME arbimonitor.conf)
# The units name the binaries by the prefix of the install itself (cmake --install --prefix, or the
# package's), so they are written at install time.
foreach(unit arbimonitor arbimonitor-quote-feed)
  install(CODE "
    set(ARBI_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(MAKE_DIRECTORY \"\${unit_dir}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/deploy/${unit}.service.in\" \"\${unit_dir}/${unit}.service\" @ONLY)
    message(STATUS \"Installing: \${unit_dir}/${unit}.service\")")
endforeach()

# cpack -G DEB: the same files under /usr, stripped, with the runtime packages found by dpkg-shlibdeps
# as dependencies (scripts/package builds it).
set(CPACK_PACKAGE_NAME arbimonitor)
set(CPACK_PACKAGE_VENDOR "arbimonitor")
set(CPACK_PACKAGE_CONTACT "arbimonitor maintainers <arbimonitor@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "option arbitrage monitor: arbi-host, its plug-in and platform libraries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in's libraries find each other beside the plug-in, not by the loader's path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/deploy/postinst)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
include(CPack)
