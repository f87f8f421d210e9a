// holder READY [FILE...]: holds each FILE open for reading, sharing read,
// write and delete access (as an indexer or a virus scanner does), then
// creates READY and sleeps until it is ended. Started under a launcher's
// name, it is also a program running from the file an installer replaces.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i)
    if (!initfile::test::hold_open(argv[i])) return 1;
  std::ofstream{argv[1]};
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}
