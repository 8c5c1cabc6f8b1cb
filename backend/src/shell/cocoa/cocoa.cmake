# The macOS backend (AppKit + WKWebView, Objective-C++ with ARC) and the `launcher`
# application bundle. Included from the shell's CMakeLists on Apple systems.

tavon_embed_text(${CMAKE_CURRENT_BINARY_DIR}/cocoa_scripts.cpp shell/cocoa/cocoa_scripts.hpp
  cocoa_transport_script=${CMAKE_CURRENT_SOURCE_DIR}/cocoa/transport.js
  cocoa_context_menu_script=${CMAKE_CURRENT_SOURCE_DIR}/cocoa/context_menu.js)

add_library(shell_cocoa STATIC
  cocoa/cocoa_shell.mm cocoa/app_menu.mm cocoa/asset_scheme_handler.mm
  cocoa/bridge_handler.mm cocoa/launcher_window.mm cocoa/page_guard.mm cocoa/web_view.mm
  ${CMAKE_CURRENT_BINARY_DIR}/cocoa_scripts.cpp)
set_target_properties(shell_cocoa PROPERTIES
  OBJCXX_STANDARD 23 OBJCXX_STANDARD_REQUIRED ON OBJCXX_EXTENSIONS ON
  # The shared precompiled header is built for C++; these sources are Objective-C++.
  DISABLE_PRECOMPILE_HEADERS ON)
target_compile_options(shell_cocoa PRIVATE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>)
target_link_libraries(shell_cocoa PUBLIC shell_core "-framework AppKit" "-framework WebKit")

# The bundle: launcher.app/Contents/{Info.plist, MacOS/launcher, Resources/icon.icns, ...}.
set(TAVON_BUNDLE_ICONS
  ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/128x128.png
  ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png ${PROJECT_SOURCE_DIR}/icons/icon.icns
  ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set_source_files_properties(${TAVON_BUNDLE_ICONS} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

add_executable(launcher MACOSX_BUNDLE ${PROJECT_SOURCE_DIR}/src/main.cpp ${TAVON_BUNDLE_ICONS})
target_link_libraries(launcher PRIVATE launcher_lib shell_cocoa)
set_target_properties(launcher PROPERTIES
  OUTPUT_NAME launcher
  MACOSX_BUNDLE_INFO_PLIST ${PROJECT_BINARY_DIR}/macos/Info.plist)
# Apple silicon runs only signed code. The linker signs the executable alone; a signature
# of the whole bundle also seals its Info.plist and resources. Ad hoc by default; a
# Developer ID identity signs for distribution, with the hardened runtime and a secure
# timestamp that notarisation asks for.
set(TAVON_CODESIGN_IDENTITY "-" CACHE STRING
  "codesign identity for launcher.app: - signs ad hoc, else e.g. 'Developer ID Application: Studio (TEAMID)'")
if(TAVON_CODESIGN_IDENTITY STREQUAL "-")
  set(_tavon_sign_options --timestamp=none)
else()
  set(_tavon_sign_options --options runtime --timestamp)
endif()
add_custom_command(TARGET launcher POST_BUILD
  COMMAND codesign --force --sign ${TAVON_CODESIGN_IDENTITY} ${_tavon_sign_options}
          $<TARGET_BUNDLE_DIR:launcher>
  VERBATIM)
