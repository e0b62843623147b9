// Another program of the suite that wants tuners: "live_rival <PelArbiter program>"
// creates an arbiter object (starting the server when none runs), prints "ready" and takes
// commands from stdin, one a line:
//   alloc <i> <p>   AllocateDevice   -> "hr <hex>"
//   avail <i> <p>   IsAvailable      -> "hr <hex> <0|1>"
//   release <i>     ReleaseDevice    -> "hr <hex>"
// It answers release requests by giving the tuner up.
#include "testkit/arbiter_peer.h"

int main(int argc, char** argv) { return pel::testkit::RunArbiterRival(argc, argv); }
