# Run by cpack once it has installed a package's files into its staging folder: the folders that
# the installation made have the modes of CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS, which
# cmake's mkdir asks for but the builder's umask (027, 077) takes bits from.
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
     DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
