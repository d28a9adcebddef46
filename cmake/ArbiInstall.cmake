# The installed product: arbi-host and its tools in bin/, the plug-in and the platform libraries
# side by side in lib/ (the plug-in finds them beside itself), the dashboard in share/arbimonitor/web.
install(TARGETS arbi-host quote-feed dbgate-passwd RUNTIME DESTINATION bin)
install(TARGETS arbimonitor msgkit quotelink vantix dbgate LIBRARY DESTINATION lib)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION share/arbimonitor/web)
install(FILES ${CMAKE_SOURCE_DIR}/platform/dbgate/schema.sql DESTINATION share/arbimonitor)
