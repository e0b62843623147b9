// A stand-in for the thumbnail grabber: takes the video and picture paths from its
// arguments, appends the video path to the file named by FAKE_THUMBSHOT_LOG, and writes
// the picture (its bytes: the video path). A video whose name holds "nopicture" gets no
// picture and exit code 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (const char* log = std::getenv("FAKE_THUMBSHOT_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << argv[1] << "\n";
  }
  if (std::strstr(argv[1], "nopicture")) return 1;
  std::ofstream picture(argv[2], std::ios::binary);
  picture << argv[1];
  return picture ? 0 : 1;
}
