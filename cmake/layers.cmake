# The include rules of the map (ARCHITECTURE.md), kept by the build: each library and program
# of src/ sees, of src/, only what its layer may include, so a forbidden include does not
# compile. The tests, benchmarks, fuzz targets, soak and tools see the whole of src/.
#
# ombravel_layers(TARGET ITEM...) makes ${CMAKE_BINARY_DIR}/layers/TARGET/, a folder of links to
# the ITEMs of src/ (a folder, e.g. `pc`, or one header, e.g. `pc/chips/vga.h`), and gives it to
# TARGET as its include folder: `#include "pc/chips/vga.h"` resolves only where that header or
# the pc folder is linked. The folder is made anew at every configure (its links are removed,
# never followed).
function(ombravel_layers target)
  set(stage ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  foreach(item IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${item})
      message(FATAL_ERROR "ombravel_layers(${target}): src/${item} does not exist")
    endif()
    get_filename_component(parent ${stage}/${item} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${item} ${stage}/${item} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${stage})
endfunction()

# The headers through which the system's code (display, textcell, spectral, the programs)
# reaches the stand-in PC; program_kind.h comes with machine.h, which names it.
set(OMBRAVEL_PC_HEADERS
  pc/chips/vga.h pc/chips/port_bus.h
  pc/bios/video_bios.h pc/bios/keyboard.h pc/bios/host_record.h pc/bios/host_record_layout.h
  pc/runtime/console.h pc/runtime/whole_file.h
  pc/fonts/stroked_font.h pc/fonts/line_walk.h
  pc/machine/machine.h pc/machine/program_kind.h)
