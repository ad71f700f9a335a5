# The resource set "sign": the two public keys of the update manager's
# signed lists and the digest lists of the known update-manager versions and
# of the bundle's unsigned components. These are build data, never a run-time
# setting: VANTIS_SIGN_DATA_DIR names a folder holding a release's files;
# left empty, the development data is made here from the stand-in update
# manager (sim/oskel), the development components (sim/bundle/components)
# and the development keys (common/src/keys).
set(VANTIS_SIGN_DATA_DIR "" CACHE PATH
  "Folder with the release's sign resources (keys, oskel7NN.sha512, kedroUnsignedComponents.sha512)")
set(VANTIS_OSKEL_VERSIONS 740 741 742 750 751 752 753)
set(sign_dir ${CMAKE_BINARY_DIR}/sign)
file(MAKE_DIRECTORY ${sign_dir})
set(sign_files BXO5.rsa NEWBXO5.pem kedroUnsignedComponents.sha512)
foreach(version ${VANTIS_OSKEL_VERSIONS})
  list(APPEND sign_files oskel${version}.sha512)
endforeach()

# One digest-list line, in the check-file form of the sha512sum tool.
function(vantis_digest_line out file name)
  file(SHA512 ${file} digest)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out} "${${out}}${digest}  ${name}\n" PARENT_SCOPE)
endfunction()

if(VANTIS_SIGN_DATA_DIR)
  foreach(name ${sign_files})
    if(NOT EXISTS ${VANTIS_SIGN_DATA_DIR}/${name})
      message(FATAL_ERROR "VANTIS_SIGN_DATA_DIR lacks ${name}")
    endif()
    configure_file(${VANTIS_SIGN_DATA_DIR}/${name} ${sign_dir}/${name} COPYONLY)
  endforeach()
else()
  set(oskel ${CMAKE_SOURCE_DIR}/sim/oskel)
  set(companions ${oskel}/companions)
  # The seven update-manager files, branded names, in the verifier's order.
  set(list "")
  vantis_digest_line(list ${oskel}/gatherlogs.sh "gatherlogs.sh")
  vantis_digest_line(list ${companions}/qorvaoncfg "x64/qorvaoncfg")
  vantis_digest_line(list ${oskel}/oskel-fake.py "x64/qorvaoskel_bin_x64")
  vantis_digest_line(list ${companions}/service_x64 "x64/qorvaoskel_service_x64")
  vantis_digest_line(list ${companions}/drop_table_x64 "x64/qorvaoskel_drop_table_x64")
  vantis_digest_line(list ${companions}/libqorvaoncfg64.so "x64/libqorvaoncfg64.so")
  vantis_digest_line(list ${companions}/migration_x64 "x64/qorvaoskel_migration_x64")
  foreach(version ${VANTIS_OSKEL_VERSIONS})
    file(WRITE ${sign_dir}/oskel${version}.sha512.new "${list}")
    file(COPY_FILE ${sign_dir}/oskel${version}.sha512.new ${sign_dir}/oskel${version}.sha512 ONLY_IF_DIFFERENT)
  endforeach()
  set(components "")
  file(GLOB dev_components RELATIVE ${CMAKE_SOURCE_DIR}/sim/bundle/components
    ${CMAKE_SOURCE_DIR}/sim/bundle/components/*.dcexe)
  list(SORT dev_components)
  foreach(name ${dev_components})
    vantis_digest_line(components ${CMAKE_SOURCE_DIR}/sim/bundle/components/${name} "${name}")
  endforeach()
  file(WRITE ${sign_dir}/kedroUnsignedComponents.sha512.new "${components}")
  file(COPY_FILE ${sign_dir}/kedroUnsignedComponents.sha512.new ${sign_dir}/kedroUnsignedComponents.sha512
    ONLY_IF_DIFFERENT)
  configure_file(${CMAKE_SOURCE_DIR}/common/src/keys/BXO5.rsa ${sign_dir}/BXO5.rsa COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/common/src/keys/NEWBXO5.pem ${sign_dir}/NEWBXO5.pem COPYONLY)
endif()

set(qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n")
foreach(name ${sign_files})
  string(APPEND qrc "    <file>${name}</file>\n")
endforeach()
string(APPEND qrc "  </qresource>\n</RCC>\n")
file(WRITE ${sign_dir}/sign.qrc.new "${qrc}")
file(COPY_FILE ${sign_dir}/sign.qrc.new ${sign_dir}/sign.qrc ONLY_IF_DIFFERENT)
set(VANTIS_SIGN_QRC ${sign_dir}/sign.qrc)
