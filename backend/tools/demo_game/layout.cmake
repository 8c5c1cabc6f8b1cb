# Lays out the demo build folder from the compiled Demo program (cmake -P).
file(REMOVE_RECURSE ${DEMO_BUILD_DIR})
set(contents ${DEMO_BUILD_DIR}/Demo.app/Contents)
file(MAKE_DIRECTORY ${contents}/MacOS ${contents}/Resources)
file(COPY ${DEMO_BINARY} DESTINATION ${contents}/MacOS
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
file(COPY ${DEMO_SOURCE_DIR}/Info.plist DESTINATION ${contents})
file(COPY ${DEMO_SOURCE_DIR}/README.txt DESTINATION ${DEMO_BUILD_DIR})
# A relative link, as macOS bundles use them, so that a release carries one.
file(CREATE_LINK ../../../README.txt ${contents}/Resources/README.txt SYMBOLIC)
