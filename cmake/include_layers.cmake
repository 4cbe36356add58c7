# Checks that includes point only downwards:
#   core/        includes nothing from automation/, ai/ or desktop/
#   automation/  includes nothing from ai/ or desktop/
#   ai/          includes nothing from desktop/
#   desktop/shell/ (the foundation) includes no other part of desktop/
#   desktop/window/ (the window host) is included only by itself, the start-up
#                (desktop/app/run.*), the window tests and the window's benchmark
#
#   cmake -DROOT=<source dir> -P include_layers.cmake
# Prints every include that breaks a rule and fails when there is one.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P include_layers.cmake")
endif()

set(window_includers
  "^desktop/window/"
  "^desktop/app/run\\.(hpp|cpp)$"
  "^desktop/app/gui_test\\.cpp$"
  "^bench/bridge_bench\\.cpp$"
  "^tests/[a-z_]+_main\\.cpp$")

set(broken "")
foreach(top core automation ai desktop tests bench)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp)
  foreach(file ${files})
    if(file MATCHES "/node_modules/")
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
      set(rule "")
      if(file MATCHES "^core/" AND included MATCHES "^(automation|ai|desktop)/")
        set(rule "core/ stands on nothing above it")
      elseif(file MATCHES "^automation/" AND included MATCHES "^(ai|desktop)/")
        set(rule "automation/ includes nothing from ai/ or desktop/")
      elseif(file MATCHES "^ai/" AND included MATCHES "^desktop/")
        set(rule "ai/ includes nothing from desktop/")
      elseif(file MATCHES "^desktop/shell/" AND included MATCHES "^desktop/" AND NOT included MATCHES "^desktop/shell/")
        set(rule "the foundation in desktop/shell/ includes no subsystem")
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
  message(FATAL_ERROR "includes that point upwards:\n${broken}")
endif()
message(STATUS "includes point only downwards")
