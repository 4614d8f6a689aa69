# Installs the build into a fresh prefix and imports the package from there,
# with nothing of the build tree on the path.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${PACKAGE_DIR} PYTHONDONTWRITEBYTECODE=1
          ${PYTHON} -c "import camwarn, camwarn.dask; assert camwarn.Engine.update_many.__doc__; print('installed camwarn', camwarn.__version__, 'from', camwarn.__file__)"
  COMMAND_ERROR_IS_FATAL ANY)
