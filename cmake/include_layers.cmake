# Checks that includes point only downwards:
#   core/        includes nothing from automation/ or desktop/
#   automation/  includes nothing from desktop/
#   desktop/shell/ (the foundation) includes no other part of desktop/ (the updater included)
#   desktop/updater/ stands on the foundation alone: of desktop/ it includes only desktop/shell/
#   desktop/control_plane/ includes nothing of GitHub or pull requests (they declare their own
#                routes and build on the control plane)
#   desktop/active_task/checks/ (they judge) and context/ (the workspace read for the drafts)
#                include nothing of the steps in desktop/active_task/steps/, nor of each other
#   desktop/drafting/ includes nothing of desktop/pull_requests/ (which builds on the drafts)
#   desktop/window/ (the window host) is included only by itself, the start-up
#                (desktop/app/run.*), the window tests and the window's benchmarks
#   the product (every file of core/, automation/ and desktop/ but the tests, *_test.cpp)
#                includes no test code: nothing from tests/, no *_test_support.hpp, no GoogleTest
#
#   cmake -DROOT=<source dir> -P include_layers.cmake
# Prints every include that breaks a rule and fails when there is one.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P include_layers.cmake")
endif()

set(window_includers
  "^desktop/window/"
  "^desktop/app/run\\.(hpp|cpp)$"
  "^desktop/app/gui_[a-z_]+\\.(hpp|cpp)$"
  "^bench/(bridge|page_start)_bench\\.cpp$"
  "^tests/[a-z_]+_main\\.cpp$")

set(broken "")
foreach(top core automation desktop tests bench)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp)
  foreach(file ${files})
    if(file MATCHES "/node_modules/")
      continue()
    endif()
    set(product FALSE)
    if(file MATCHES "^(core|automation|desktop)/" AND NOT file MATCHES "_test\\.cpp$")
      set(product TRUE)
    endif()
    if(product)
      file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    else()
      file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    endif()
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      set(rule "")
      if(product AND included MATCHES "^tests/|_test_support\\.hpp$|^gtest/|^gmock/")
        set(rule "test code stays out of the product")
      elseif(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"")
        # a system header: no other rule applies
      elseif(file MATCHES "^core/" AND included MATCHES "^(automation|desktop)/")
        set(rule "core/ stands on nothing above it")
      elseif(file MATCHES "^automation/" AND included MATCHES "^desktop/")
        set(rule "automation/ includes nothing from desktop/")
      elseif(file MATCHES "^desktop/shell/" AND included MATCHES "^desktop/" AND NOT included MATCHES "^desktop/shell/")
        set(rule "the foundation in desktop/shell/ includes no subsystem")
      elseif(file MATCHES "^desktop/updater/" AND included MATCHES "^desktop/"
             AND NOT included MATCHES "^desktop/(shell|updater)/")
        set(rule "the updater stands on the foundation alone")
      elseif(file MATCHES "^desktop/control_plane/" AND included MATCHES "^desktop/(github|pull_requests)/")
        set(rule "the control plane knows no GitHub")
      elseif(file MATCHES "^desktop/active_task/checks/" AND included MATCHES "^desktop/active_task/(steps|context)/")
        set(rule "the task's checks judge: they stand on no step and read no workspace file")
      elseif(file MATCHES "^desktop/active_task/context/" AND included MATCHES "^desktop/active_task/(steps|checks)/")
        set(rule "the task's workspace reading stands on no check and no step")
      elseif(file MATCHES "^desktop/drafting/" AND included MATCHES "^desktop/pull_requests/")
        set(rule "the drafts know no pull request: pull requests build on them")
      elseif(included MATCHES "^desktop/window/")
        set(allowed FALSE)
        foreach(pattern ${window_includers})
          if(file MATCHES "${pattern}")
            set(allowed TRUE)
          endif()
        endforeach()
        if(NOT allowed)
          set(rule "only the start-up, the window tests and its benchmark include the window host")
        endif()
      endif()
      if(rule)
        string(APPEND broken "  ${file}: ${included} (${rule})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "includes that break a layer rule:\n${broken}")
endif()
message(STATUS "includes point only downwards")
