// The thumbnail grabber's two threads of its own: the main thread (single-instance guard,
// input check, watchdog, exit) and the capture thread (graph building, seek, and the wait
// for the renderer's frame).
//
// The run ends by itself: the capture thread quits when the renderer has kept a frame;
// a thread timer on the main thread tells it to quit 10 s after the start, and when it
// has not ended 500 ms after that (stuck inside a graph call), the process ends anyway.
#pragma once

#include "thumbshot/command_line.h"
#include "interface/thumbshot_exit_codes.h"

#include <string>

namespace thumbshot {

// The name of the named mutex that lets one grabber at a time write a picture path: a
// hash of the path made absolute, so that every spelling of one file meets at one lock.
std::string GuardName(const std::string& picturePath);

// The whole program after its Qt application was made; its exit code (interface/thumbshot_exit_codes.h): the
// picture written, none written, another grabber busy with the path, or a bad command line.
int RunThumbshot(int argc, const char* const* argv);

}  // namespace thumbshot
