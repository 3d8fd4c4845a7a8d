# The optional features of the build: the live server (--serve), its
# dashboard page, DDS, and the tests with the benchmarks. The full build has
# them all, and a missing package stops the configure step where the feature
# looks for it. With VIZEZ_FULL OFF (make run) a feature whose packages are
# missing is left out instead, with one line in build/left-out.txt (make run
# shows it) saying what is missing and what it would enable.
set(VIZEZ_WITH_LIVE ON)
set(VIZEZ_WITH_DASHBOARD ON)
set(VIZEZ_WITH_DDS ON)
set(VIZEZ_WITH_TESTS ON)
set(vizez_left_out_file ${CMAKE_BINARY_DIR}/left-out.txt)
file(WRITE ${vizez_left_out_file} "")
if(VIZEZ_FULL)
  return()
endif()

# The Debian packages of a feature not installed (tools/debian-packages).
function(vizez_missing_packages feature out)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/packages.sh missing ${feature}
                  OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" " " missing "${missing}")
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(vizez_left_out what why enables)
  set(line "left out: ${what}: ${why}; it would enable ${enables}")
  message(STATUS "${line}")
  file(APPEND ${vizez_left_out_file} "${line}\n")
endfunction()

find_package(Boost 1.74 QUIET)
find_package(nlohmann_json 3 QUIET)
if(NOT Boost_FOUND OR NOT nlohmann_json_FOUND)
  vizez_missing_packages(live missing)
  set(VIZEZ_WITH_LIVE OFF)
  set(VIZEZ_WITH_DASHBOARD OFF)
  vizez_left_out("the live server" "missing ${missing}"
                 "--serve (Foxglove WebSocket clients and the dashboard page)")
endif()

find_package(CycloneDDS QUIET)
find_program(VIZEZ_IDLC idlc)
if(NOT CycloneDDS_FOUND OR NOT VIZEZ_IDLC)
  vizez_missing_packages(dds missing)
  set(VIZEZ_WITH_DDS OFF)
  vizez_left_out("DDS" "missing ${missing}" "--dds-publish and --source dds:TOPIC")
endif()

# The dashboard's npm packages come from the npm registry: they are
# installed now, once, so that a build with no network leaves the page out
# instead of failing half-way (host/dashboard installs them the same way).
if(VIZEZ_WITH_DASHBOARD)
  find_program(VIZEZ_NODE node)
  find_program(VIZEZ_NPM npm)
  set(web_source ${CMAKE_SOURCE_DIR}/web/dashboard)
  set(web_build ${CMAKE_BINARY_DIR}/web)
  set(web_installed ${web_build}/node_modules/.package-lock.json)
  if(NOT VIZEZ_NODE OR NOT VIZEZ_NPM)
    vizez_missing_packages(dashboard missing)
    set(VIZEZ_WITH_DASHBOARD OFF)
    vizez_left_out("the dashboard page" "missing ${missing}"
                   "the page at http://ADDR:PORT/ of --serve")
  elseif(NOT EXISTS ${web_installed} OR ${web_source}/package-lock.json IS_NEWER_THAN
                                           ${web_installed})
    file(MAKE_DIRECTORY ${web_build})
    file(COPY ${web_source}/package.json ${web_source}/package-lock.json DESTINATION ${web_build})
    # No retries: without a network npm would otherwise try for minutes.
    execute_process(COMMAND ${VIZEZ_NPM} ci --no-audit --no-fund --ignore-scripts
                            --loglevel=error --fetch-retries=0 --prefer-offline
                    WORKING_DIRECTORY ${web_build}
                    RESULT_VARIABLE npm_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
    if(NOT npm_result EQUAL 0)
      set(VIZEZ_WITH_DASHBOARD OFF)
      vizez_left_out("the dashboard page"
                     "npm could not install its packages (is the npm registry reachable?)"
                     "the page at http://ADDR:PORT/ of --serve")
    endif()
  endif()
endif()

find_package(GTest QUIET)
find_package(benchmark QUIET)
find_program(VIZEZ_TESTS_NPM_FOUND npm)
if(NOT GTest_FOUND OR NOT benchmark_FOUND OR NOT VIZEZ_TESTS_NPM_FOUND OR NOT VIZEZ_WITH_LIVE
   OR NOT VIZEZ_WITH_DASHBOARD OR NOT VIZEZ_WITH_DDS)
  vizez_missing_packages(test missing)
  if(missing STREQUAL "")
    set(why "they need every feature left out above")
  else()
    set(why "missing ${missing}")
  endif()
  set(VIZEZ_WITH_TESTS OFF)
  vizez_left_out("the tests and benchmarks" "${why}" "make test (which installs what it needs)")
endif()
