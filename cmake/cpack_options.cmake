# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each .deb has its own synopsis, the first line of its component's
  # description; the project-wide summary would be put in front of both.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
