// hold_mutex NAME: creates the named mutex, prints "held" and keeps it until its standard
// input closes (another process standing in for the viewer or a configuration run).
#include "testkit/hold_mutex.h"

int main(int argc, char** argv) { return pel::testkit::RunHoldMutex(argc, argv); }
