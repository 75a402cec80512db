# The workspace a first start from the menu begins with: a site.ini sealed
# with the build's key and an empty queue store, made by the project's own
# tools so they always match the program they ship with. The launcher copies
# them into the user's working folder when they are missing there.
set(QUENDA_TEMPLATE_DIR ${PROJECT_BINARY_DIR}/workspace-template)
set(QUENDA_TEMPLATE_NAME Quenda)
set(QUENDA_TEMPLATE_CODE 0000)

add_custom_command(
  OUTPUT ${QUENDA_TEMPLATE_DIR}/site.ini ${QUENDA_TEMPLATE_DIR}/max.edb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUENDA_TEMPLATE_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUENDA_TEMPLATE_DIR}/site.ini ${QUENDA_TEMPLATE_DIR}/max.edb
  # The build's own key, whatever key the builder's environment names.
  COMMAND ${CMAKE_COMMAND} -E env --unset=QUENDA_SITE_KEY
          $<TARGET_FILE:quenda-siteini> write ${QUENDA_TEMPLATE_DIR}/site.ini
          ${QUENDA_TEMPLATE_NAME} ${QUENDA_TEMPLATE_CODE}
  COMMAND $<TARGET_FILE:quenda-store> create ${QUENDA_TEMPLATE_DIR}/max.edb
  DEPENDS quenda-siteini quenda-store
  COMMENT "Making the workspace template"
  VERBATIM)
add_custom_target(quenda-workspace-template ALL
  DEPENDS ${QUENDA_TEMPLATE_DIR}/site.ini ${QUENDA_TEMPLATE_DIR}/max.edb)
