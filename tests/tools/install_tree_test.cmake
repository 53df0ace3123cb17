# Installs the build tree into WORK_DIR/prefix and builds install_host.c
# against it twice: with find_package(norb) and with pkg-config. With the
# integrations built, the Python module and the GStreamer plugin are
# installed too, and since the scratch prefix is not where python3 and
# GStreamer look, the install names PYTHONPATH and GST_PLUGIN_PATH, whose
# values then find them.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB pc_files ${prefix}/lib*/pkgconfig/norb.pc ${prefix}/lib*/*/pkgconfig/norb.pc)
file(GLOB config_files ${prefix}/lib*/cmake/norb/norbConfig.cmake ${prefix}/lib*/*/cmake/norb/norbConfig.cmake)
file(GLOB libraries ${prefix}/lib*/libnorb.so* ${prefix}/lib*/*/libnorb.so*)
foreach(needed ${prefix}/bin/norb ${prefix}/include/norb.h)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "not installed: ${needed}")
  endif()
endforeach()
if(NOT pc_files OR NOT config_files OR NOT libraries)
  message(FATAL_ERROR "missing from the installed tree: pc '${pc_files}' config '${config_files}' lib '${libraries}'")
endif()
list(GET libraries 0 library)
get_filename_component(lib_dir ${library} DIRECTORY)
set(install_said "${run_output}${run_error}")
run("installed norb --version" ${prefix}/bin/norb --version)
if(NOT run_output MATCHES "^norb [0-9]")
  message(FATAL_ERROR "unexpected norb --version: ${run_output}")
endif()

# The hosts: where the system does not look, the install says what to set.
function(said variable out)
  if(NOT install_said MATCHES "set ${variable}=([^\n]+)")
    message(FATAL_ERROR "cmake --install did not name ${variable}:\n${install_said}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
if(INTEGRATIONS)
  find_program(PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(PYTHON NAMES python3)
endif()
if(PYTHON)
  said(PYTHONPATH python_dir)
  run("import the installed Python module" ${CMAKE_COMMAND} -E env PYTHONPATH=${python_dir}
    NORB_LIBRARY=${library} ${PYTHON} -c "print(__import__('norb').__file__)")
  if(NOT run_output MATCHES "^${prefix}/")
    message(FATAL_ERROR "python3 found norb at ${run_output}, not in ${prefix}")
  endif()
endif()
if(GST_PLUGIN)
  said(GST_PLUGIN_PATH plugin_dir)
  run("gst-inspect-1.0 the installed plugin" ${CMAKE_COMMAND} -E env GST_PLUGIN_PATH=${plugin_dir}
    GST_PLUGIN_SYSTEM_PATH=${plugin_dir} GST_REGISTRY=${WORK_DIR}/registry.bin LD_LIBRARY_PATH=${lib_dir}
    gst-inspect-1.0 norbenhance)
  if(NOT run_output MATCHES "${plugin_dir}/libgstnorbenhance.so")
    message(FATAL_ERROR "gst-inspect-1.0 norbenhance did not load the installed plugin:\n${run_output}")
  endif()
endif()

# find_package(norb)
set(host ${WORK_DIR}/host)
file(MAKE_DIRECTORY ${host})
configure_file(${HOST_SOURCE} ${host}/host.c COPYONLY)
file(WRITE ${host}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(norb_host C)
find_package(norb 1 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE norb::norb)
")
run("configure host" ${CMAKE_COMMAND} -S ${host} -B ${host}/build -G "Unix Makefiles"
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run("build host" ${CMAKE_COMMAND} --build ${host}/build)
run("run host (find_package)" ${CMAKE_COMMAND} -E env NORB_LOG_FILE=${WORK_DIR}/host.log ${host}/build/host)

# pkg-config
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs norb)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("compile host with pkg-config" ${C_COMPILER} ${host}/host.c -o ${WORK_DIR}/host_pc ${flags})
run("run host (pkg-config)" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} NORB_LOG_FILE=${WORK_DIR}/host.log
  ${WORK_DIR}/host_pc)
file(REMOVE_RECURSE ${WORK_DIR})
