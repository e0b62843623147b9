// Another program of the suite that wants tuners: "arbiter_rival <PelArbiter program>"
// creates an arbiter object, prints "ready" and takes "alloc <index> <priority>" lines
// (and the other commands of pel::testkit::RunArbiterRival) from stdin, answering
// "hr <hex>" for each; it ends when its input closes. It gives a tuner up when asked.
#include "testkit/arbiter_peer.h"

int main(int argc, char** argv) { return pel::testkit::RunArbiterRival(argc, argv); }
