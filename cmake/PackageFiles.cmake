# The files the package ships beside the program (package/ of the source tree, laid out as in the package
# folder) and the build's constants of the version information: the build's date and computer and the MD5 of
# each shipped file, computed from those very files. A changed file configures the build again.
set(CURBWARDEN_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/package)

function(curbwarden_build_constants target)
  set(notice ${CURBWARDEN_PACKAGE_DIR}/html/legalnotice.txt)
  set(bundle ${CURBWARDEN_PACKAGE_DIR}/Workdir/CACerts/CABundle.pem)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notice} ${bundle})
  file(MD5 ${notice} CURBWARDEN_LEGAL_NOTICE_MD5)
  file(MD5 ${bundle} CURBWARDEN_CA_BUNDLE_MD5)
  string(TIMESTAMP CURBWARDEN_BUILD_DATE "%Y/%m/%d %H:%M:%S" UTC)
  cmake_host_system_information(RESULT CURBWARDEN_BUILD_COMPUTER QUERY HOSTNAME)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/BuildConstants.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/BuildConstants.cpp.in ${generated} @ONLY)
  target_sources(${target} PRIVATE ${generated})
endfunction()
