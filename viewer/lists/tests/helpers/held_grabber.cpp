// A thumbnail grabber that writes nothing and keeps running until the file
// "<picture>.stop" exists (at most a minute): the tests write the picture themselves
// while it runs, or stop the worker that waits for it.
#include <chrono>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 255;
  const std::filesystem::path stop = std::string(argv[2]) + ".stop";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
