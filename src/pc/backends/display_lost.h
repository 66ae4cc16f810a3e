// What the window backend does when its display server goes away under it.
#pragma once

struct SDL_Window;

namespace pc {

// From now on, a connection to the X server that breaks (the server ended, the network went)
// ends the program with one line on stderr saying the display was lost, and exit code 2,
// instead of the X library's own report and its exit code 1 (which the programs give another
// meaning). Call after SDL has opened its X connection; without X (Wayland, or no libX11 in
// the process) it does nothing.
void EndOnLostDisplay();

// The same end when the X library's write to a server that has just gone raises SIGPIPE
// before the library has read the end of the connection (a busy machine makes that likely):
// the window's X connection is watched by a SIGPIPE handler. A SIGPIPE of any other pipe or
// socket (a standard output whose reader went away) still ends the program by SIGPIPE, and a
// SIGPIPE that the program was started with ignored stays ignored. Call once the window is
// made; without X it does nothing.
void EndOnBrokenDisplayPipe(SDL_Window* window);

// The watch itself, on the connected socket `socket`.
void EndOnBrokenPipeOf(int socket);

}  // namespace pc
