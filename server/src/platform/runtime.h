// What a freestanding C++ image needs from its own start-up code.
#pragma once

// Runs the three link-time constructor tables in order.
void run_static_constructors();
