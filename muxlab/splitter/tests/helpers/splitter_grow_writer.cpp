// splitter_grow_writer SRC DST STEP: writes SRC to DST STEP bytes at a time. It writes
// the first step at once, then one more step for every byte read from standard input,
// and answers each with 'k' (more to come) or 'e' (SRC is written whole).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  const long step = std::atol(argv[3]);
  if (!in || !out || step <= 0) return 1;
  std::vector<char> buf(static_cast<size_t>(step));
  for (;;) {
    in.read(buf.data(), step);
    const std::streamsize n = in.gcount();
    out.write(buf.data(), n);
    out.flush();
    const char answer = (n < step || in.peek() == EOF) ? 'e' : 'k';
    if (::write(1, &answer, 1) != 1) return 1;
    if (answer == 'e') return 0;
    char c;
    if (::read(0, &c, 1) != 1) return 0;
  }
}
