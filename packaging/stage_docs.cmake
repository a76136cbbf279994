# Run by CPack after the install into its staging folder and before the package is made: the
# manual pages are compressed, and the changelog and the copyright file are put in the
# package's documentation folder, as Debian policy has them.
find_program(GREYVIEW_GZIP gzip REQUIRED)

# Compresses `file` in place with the most compression and no name or time stored, so the same
# sources always give the same bytes.
function(greyview_gzip file)
  execute_process(COMMAND ${GREYVIEW_GZIP} -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB manual_pages ${root}/share/man/man*/*.[1-9])
foreach(page IN LISTS manual_pages)
  greyview_gzip(${page})
endforeach()

set(docs ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${docs})
file(COPY_FILE ${CPACK_GREYVIEW_PACKAGING_DIR}/copyright ${docs}/copyright)
file(COPY_FILE ${CPACK_GREYVIEW_PACKAGING_DIR}/changelog ${docs}/changelog)
greyview_gzip(${docs}/changelog)
