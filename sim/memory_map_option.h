// kernstart-sim's --map FILE: at the end of the run, the RAM list and the
// regions list as they are then, drawn as an SVG picture.
#pragma once

namespace Memory_map_option {

bool is_option(char const *a);
// Takes the option's value: creates the file at once and has the picture
// drawn into it when the run ends; returns null, or what is wrong.
char const *set_option(char const *a, char const *value);

} // namespace Memory_map_option
