# Install rules of the whole suite, included last from the top CMakeLists.txt so that every
# target exists.
#
# Layout below the prefix (relative destinations, so `cmake --install --prefix DIR` moves it):
#   lib/pelorin/        the install folder: every program, module, shared library, helper
#                       library and data file the programs look up there (run path $ORIGIN)
#   bin/                links to the programs a person starts
#   lib/systemd/user/   the user units of the services
#   share/applications/ the menu entries
# PELORIN_SHARE_DIR (the install folder a program uses outside an instance root) follows.

# Programs of the install folder; the first group also gets a link in bin/.
set(PELORIN_STARTED_PROGRAMS
  pelorin QUILLON Pelsetup PelArbiter mrlmedia mrllive mrl_console PelorinMover
  regsvr pelreg peldb quillonctl guidefetch contentdb pelreport)
set(PELORIN_FOLDER_PROGRAMS
  thumbshot epgmake epgdump mpegprobe mpsplit mpmux m2vdec m2pdump graphrun capdev recorder recformat player
  fractalshot pelwindow skingen firstsetup)
# Shared libraries the programs link, and the modules loaded by path or registered by CLSID.
# The platform's shared libraries hold the process-wide state (handles, message queues and
# windows, the class table, the registry, the database, the filter graph's tables, the
# simulated cards): one copy per process, whichever modules it loads.
set(PELORIN_PLATFORM_LIBRARIES pel_sys pel_win pel_winloop pel_com pel_comserver pel_db pel_dshow pel_media pel_hw pel_ui)
set(PELORIN_SHARED_LIBRARIES ${PELORIN_PLATFORM_LIBRARIES} StateBoard GuideFetch rsvlink installaid)
set(PELORIN_MODULES
  muxlab mpegcodec pelmedia velmp3f Pelsetup2Lib PELOPTIONS ClipShelf GuideGrid
  shiftfile psjoin AviSink FrameTally meterframe VELVIEW frameshow
  AverHelper1000 AverHelper1500 AverHelper1700 AverHelperM111 AverHelperM775 AverHelperMini)

# The libraries that outside programs and the control host load by file name keep the names
# of the shipped suite (no "lib").
foreach(target rsvlink installaid ClipShelf GuideGrid)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
endforeach()

set(installed "")
foreach(target IN LISTS PELORIN_STARTED_PROGRAMS PELORIN_FOLDER_PROGRAMS PELORIN_SHARED_LIBRARIES PELORIN_MODULES)
  if(TARGET ${target})
    list(APPEND installed ${target})
  endif()
endforeach()
# Everything sits in one folder: each file finds the suite's libraries beside itself; the
# second entry serves a program reached through its bin/ link (ldd bin/QUILLON).
set_target_properties(${installed} PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/../${PELORIN_INSTALL_FOLDER}")
install(TARGETS ${installed}
  RUNTIME DESTINATION ${PELORIN_INSTALL_FOLDER}
  LIBRARY DESTINATION ${PELORIN_INSTALL_FOLDER}
  ARCHIVE DESTINATION ${PELORIN_INSTALL_FOLDER}/lib)

# Every program, module and library of the install folder uses the platform's one copy:
# none carries a definition of its process-wide pieces of its own.
set(installed_files "")
foreach(target IN LISTS installed)
  list(APPEND installed_files "$<TARGET_FILE:${target}>")
endforeach()
add_test(NAME platform-win.platform_copies COMMAND ${PROJECT_SOURCE_DIR}/scripts/platform-copies ${installed_files})
set_tests_properties(platform-win.platform_copies PROPERTIES LABELS platform-win)

# Data of the install folder: the device and frequency tables, the viewer's INI defaults,
# the station files, the capability and capture-parameter files, skins and pages.
file(GLOB station_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/data/*StationDB.ini")
install(FILES ${PROJECT_SOURCE_DIR}/data/HWSET.INI ${PROJECT_SOURCE_DIR}/data/FREQUENCY.INI
  ${PROJECT_SOURCE_DIR}/data/PELORIN.ini ${station_files}
  ${PROJECT_SOURCE_DIR}/data/schema.sql ${PROJECT_SOURCE_DIR}/data/genre_seed.sql
  DESTINATION ${PELORIN_INSTALL_FOLDER})
foreach(dir helper skins osd options)
  if(EXISTS "${PROJECT_SOURCE_DIR}/data/${dir}")
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/${dir} DESTINATION ${PELORIN_INSTALL_FOLDER})
  endif()
endforeach()

# bin/ links, the user units and the menu entries name the prefix the install runs with, so
# they are written at install time (and join the install manifest).
set(link_programs "")
foreach(target IN LISTS PELORIN_STARTED_PROGRAMS)
  if(TARGET ${target})
    list(APPEND link_programs "$<TARGET_FILE_NAME:${target}>")
  endif()
endforeach()
install(CODE "
  set(folder \"${PELORIN_INSTALL_FOLDER}\")
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\")
  foreach(name \"$<JOIN:${link_programs},\" \">\")
    file(REMOVE \"\${root}/bin/\${name}\")
    file(CREATE_LINK \"../\${folder}/\${name}\" \"\${root}/bin/\${name}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/bin/\${name}\")
  endforeach()
  set(PELORIN_BIN \"\${CMAKE_INSTALL_PREFIX}/bin\")
  set(PELORIN_FOLDER \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
  set(QUILLON_PATH \"\${PELORIN_BIN}/QUILLON\")
  set(MRLMEDIA_PATH \"\${PELORIN_BIN}/mrlmedia\")
  foreach(unit quillon mrlmedia mrllive)
    configure_file(\"${PROJECT_SOURCE_DIR}/data/systemd/\${unit}.service.in\" \"\${root}/lib/systemd/user/\${unit}.service\" @ONLY)
    message(STATUS \"Installing: \${root}/lib/systemd/user/\${unit}.service\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/lib/systemd/user/\${unit}.service\")
  endforeach()
  file(GLOB entries \"${PROJECT_SOURCE_DIR}/data/applications/*.desktop.in\")
  foreach(entry IN LISTS entries)
    get_filename_component(name \"\${entry}\" NAME_WLE)
    configure_file(\"\${entry}\" \"\${root}/share/applications/\${name}\" @ONLY)
    message(STATUS \"Installing: \${root}/share/applications/\${name}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/share/applications/\${name}\")
  endforeach()
")
