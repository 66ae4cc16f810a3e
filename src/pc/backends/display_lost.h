// What the window backend does when its display server goes away under it.
#pragma once

namespace pc {

// From now on, a connection to the X server that breaks (the server ended, the network went)
// ends the program with one line on stderr saying the display was lost, and exit code 2,
// instead of the X library's own report and its exit code 1 (which the programs give another
// meaning). Call after SDL has opened its X connection; without X (Wayland, or no libX11 in
// the process) it does nothing.
void EndOnLostDisplay();

}  // namespace pc
