// A stand-in for the thumbnail grabber: takes the video and picture paths from its
// arguments, appends the video path to the file named by FAKE_THUMBSHOT_LOG, and writes
// the picture (its bytes: the video path). A video whose name holds "nopicture" gets no
// picture and exit code 1; one whose name holds "busy" gets no picture and exit code 2
// (another grabber at work on the picture) while a file named by its path and ".busy"
// exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (const char* log = std::getenv("FAKE_THUMBSHOT_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << argv[1] << "\n";
  }
  if (std::strstr(argv[1], "nopicture")) return 1;
  if (std::strstr(argv[1], "busy") && std::ifstream(std::string(argv[1]) + ".busy")) return 2;
  std::ofstream picture(argv[2], std::ios::binary);
  picture << argv[1];
  return picture ? 0 : 1;
}
