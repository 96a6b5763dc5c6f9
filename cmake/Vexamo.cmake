include(GoogleTest)

# vexamo_include_root(<out var> <folder>)
# The include root of a folder of the project (a path relative to the project
# root, e.g. "gif" or "platform/qt"): a directory in the build tree that holds
# only <folder>, as a symbolic link to the source folder. Code that has this
# root on its include path writes #include "<folder>/Name.h" and sees no other
# folder, so a header of a module it does not link fails to compile.
function(vexamo_include_root out folder)
  string(REPLACE "/" "_" key "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vexamo_add_gtest(<module> <target>)
# Registers every test case of the GoogleTest program <target> as its own ctest
# entry "<module>.<Suite>.<Case>" with the label <module>, so that
# "ctest -R <regex>" runs single cases and "ctest -L <module>" a whole program.
# The cases are listed when ctest starts (PRE_TEST), not at build time, so a
# build never runs the (possibly sanitized) test programs.
function(vexamo_add_gtest module target)
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TIMEOUT 900
      LABELS ${module})
endfunction()

# vexamo_module(<name> [QT]
#               SOURCES <files>...
#               [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#               [TESTS <files>...] [TEST_DEPS <targets>...])
# One static library per folder, and, with TESTS, one test program <name>_tests
# whose cases ctest runs one by one (vexamo_add_gtest). Files are relative to
# the folder, one per line, sorted.
#   DEPS          modules and libraries whose headers the module's own headers
#                 include: whoever links the module sees them too.
#   PRIVATE_DEPS  what only the module's .cpp files use: linked, but its headers
#                 stay hidden from the module's users.
#   TEST_DEPS     what the tests use beyond the module and its DEPS.
# The module's include root (vexamo_include_root) holds only its own folder, so
# its code sees its own headers (tests/ included) and those of what it links.
# A module without QT gets no Qt include paths, so a Qt header there fails to build.
function(vexamo_module name)
  cmake_parse_arguments(M "QT" "" "SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexamo_module(${name}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT M_SOURCES)
    message(FATAL_ERROR "vexamo_module(${name}): list the module's .cpp files after SOURCES")
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  vexamo_include_root(root ${folder})

  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})

  if(M_TESTS AND VEXAMO_TESTS AND NOT VEXAMO_FUZZ)
    add_executable(${name}_tests ${M_TESTS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} vexamo_testing GTest::gtest GTest::gmock)
    if(M_QT)
      target_link_libraries(${name}_tests PRIVATE vexamo_qt_test_main Qt6::Test)
    else()
      target_link_libraries(${name}_tests PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${name}_tests PRIVATE
      VEXAMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VEXAMO_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared"
      VEXAMO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    vexamo_add_gtest(${name} ${name}_tests)
  endif()
endfunction()

# vexamo_write_source_list(<file>)
# Writes the folders configured so far (below the project root) and every
# source file of their targets, for the ctest "sources_listed"
# (cmake/CheckSources.cmake). Call it last in the top-level CMakeLists.txt.
function(vexamo_write_source_list file)
  set(text "")
  get_property(pending DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(pending)
    list(POP_FRONT pending dir)
    string(APPEND text "dir ${dir}\n")
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(srcs ${target} SOURCES)
      get_target_property(srcdir ${target} SOURCE_DIR)
      foreach(src IN LISTS srcs)
        if(NOT IS_ABSOLUTE "${src}")
          set(src "${srcdir}/${src}")
        endif()
        cmake_path(NORMAL_PATH src)
        string(APPEND text "src ${src}\n")
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${file} "${text}")
endfunction()
