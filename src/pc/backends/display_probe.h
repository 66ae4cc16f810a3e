// Whether a real display can be reached: the test that the window backend makes before it opens
// a window, and that `ombravel analyze` makes before it starts an interactive analyzer.
#pragma once

#include <string>

namespace pc {

// True when DISPLAY or WAYLAND_DISPLAY is set and SDL's video starts on a driver that shows
// something (not its offscreen or dummy drivers). The video system is left started when it
// answers true (the window backend goes on with it) and stopped otherwise. False with `why`
// set to one line when no display can be reached.
bool DisplayReachable(std::string& why);
// Stops what DisplayReachable started (for a caller that only wanted to know).
void StopDisplayProbe();

// The same question answered without SDL, for the host before it starts an interactive analyzer
// (which then starts the video system once, itself): true when a display server accepts a
// connection where WAYLAND_DISPLAY or DISPLAY point (an X display on this machine through its
// socket, one elsewhere through TCP, waited for at most a few seconds), or when SDL_VIDEODRIVER
// names a driver other than SDL's offscreen and dummy ones (its own kind of display, left to
// the analyzer). False with `why` set to one line otherwise.
bool DisplayServerAnswers(std::string& why);

}  // namespace pc
