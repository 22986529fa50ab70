#pragma once
// The window part of the program and how the Qt-free part reaches it.

// Runs the window (the rest of a start that needs one) and answers the
// program's exit status. Where the window lives in a module of its own
// (Linux), this loads it first.
int RunWindow(int& argc, char** argv);

// Starts loading the window where that takes time (Linux), for a start
// that is known to need it before its own work is done.
void LoadWindowAhead();

// The window part's entry, exported by its module where it is one.
extern "C" __attribute__((visibility("default"))) int velqclientupd_window_main(int* argc, char** argv);
