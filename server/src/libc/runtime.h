// What a freestanding C++ image needs from its own start-up code.
#pragma once

// Runs the three link-time constructor tables in order.
void run_static_constructors();

// Gives the C library's thread-local data (errno) a home: it is reached
// through TPIDR_EL0, which nothing else sets up for the loader.
void setup_thread_pointer();
