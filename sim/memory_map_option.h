// kernstart-sim's --map FILE: at the end of the run, the RAM list and the
// regions list as they are then, drawn as an SVG picture with the modules
// labelled, under a title that names the board and the image.
#pragma once

namespace Memory_map_option {

bool is_option(char const *a);
// Takes the option's value: creates the temporary file beside it at once
// and has the picture drawn when the run ends; returns null, or what is
// wrong.
char const *set_option(char const *a, char const *value);
// What the run is: the board's name and the image file's (null: none).
void set_subject(char const *board, char const *image);
// Whether the picture could not be written.
bool failed();

} // namespace Memory_map_option
