// On Windows the window is linked into the program (a static Qt adds only
// what it uses, and loads nothing at start).
#include "app/windowMain.h"

int RunWindow(int& argc, char** argv)
{
    return velqclientupd_window_main(&argc, argv);
}

void LoadWindowAhead()
{
    // Linked in: nothing to load.
}
