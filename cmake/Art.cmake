# Generated artwork: bitmaps drawn at build time by tools/art.

# vq_skin_art(<target> <out dir> <accent rrggbb> <file=kind>... [RESOURCES <rc files>...])
# Draws the skinned dialogs' bitmaps (see tools/art/skins.py for the kinds);
# the resource scripts named after RESOURCES are compiled again when they change.
function(vq_skin_art target outdir accent)
  cmake_parse_arguments(A "" "" "RESOURCES" ${ARGN})
  set(outputs "")
  foreach(spec IN LISTS A_UNPARSED_ARGUMENTS)
    string(REGEX REPLACE "=.*" "" file ${spec})
    list(APPEND outputs ${outdir}/${file})
  endforeach()
  file(GLOB tools ${CMAKE_SOURCE_DIR}/tools/art/*.py)
  add_custom_command(OUTPUT ${outputs}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/art/skins.py ${outdir} ${accent} ${A_UNPARSED_ARGUMENTS}
    DEPENDS ${tools}
    COMMENT "Drawing ${target}")
  add_custom_target(${target} DEPENDS ${outputs})
  if(A_RESOURCES)
    set_property(SOURCE ${A_RESOURCES} APPEND PROPERTY OBJECT_DEPENDS ${outputs})
  endif()
endfunction()
