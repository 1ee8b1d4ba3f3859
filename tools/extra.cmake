# Tool targets beside the vaq tool.

# The demo songs' generator: readable sources in tools/demosongs/, run at build time by res/.
add_executable(vaq-demosongs
  demosongs/main.cpp demosongs/notation.cpp
  demosongs/mountain_king.cpp demosongs/greensleeves.cpp demosongs/harbour_lights.cpp)
target_link_libraries(vaq-demosongs PRIVATE vaq_song vaq_playlist vaq_warnings)

# vaq play reads play-list files.
target_link_libraries(vaq PRIVATE vaq_playlist)
