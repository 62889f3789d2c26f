# Generated artwork: bitmaps drawn at build time by tools/art.

# vq_skin_art(<target> <out dir> <accent rrggbb> <file=kind>...)
# Draws the skinned dialogs' bitmaps (see tools/art/skins.py for the kinds).
function(vq_skin_art target outdir accent)
  set(outputs "")
  foreach(spec IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" file ${spec})
    list(APPEND outputs ${outdir}/${file})
  endforeach()
  file(GLOB tools ${CMAKE_SOURCE_DIR}/tools/art/*.py)
  add_custom_command(OUTPUT ${outputs}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/art/skins.py ${outdir} ${accent} ${ARGN}
    DEPENDS ${tools}
    COMMENT "Drawing ${target}")
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
