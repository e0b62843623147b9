// The graphrun command: renders a file with the filters registered in this process (the
// system filters and whatever the caller registered), runs the graph until it completes,
// aborts or the time runs out, and prints the filters, connections with their media
// types, and the events.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pel {

// args without the program name: [--null] [--timeout MS] FILE. --null ends every
// stream no renderer takes at a Null Renderer. Returns the exit code: 0 after
// EC_COMPLETE, 1 when the file cannot be rendered or run, aborts or times out, 2 for
// bad arguments.
int GraphRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pel
