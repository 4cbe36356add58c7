# Checks that one JSON value type builds JSON: `Json` of core/codec.hpp (keys in the order they
# were added; `sorted_keys` gives the byte order texts for other tools need) and `json::Node` for
# reading. nlohmann-json's sorted `nlohmann::json` is named only by the codec itself
# (core/codec.*, core/json.*); test doubles that do not link the codec use `nlohmann::ordered_json`,
# the type `Json` stands for.
#
#   cmake -DROOT=<source dir> -P json_type.cmake
# Prints every line that names the sorted type elsewhere and fails when there is one.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P json_type.cmake")
endif()

set(broken "")
foreach(top core automation ai desktop tests bench)
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.cpp)
  foreach(file ${files})
    if(file MATCHES "/node_modules/" OR file MATCHES "^core/(codec|json)\\.(hpp|cpp)$")
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "nlohmann::json([^_A-Za-z0-9]|$)")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      string(APPEND broken "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "nlohmann::json outside the codec (build with Json, read with json::Node):\n${broken}")
endif()
