// Threads that each load, edit and store their own documents share nothing
// inside the library. The ThreadSanitizer build of tools/test-all runs this
// test to see that no state is shared behind their backs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "initfile/initfile.h"
#include "support/scratch.h"

namespace {

TEST(Threads, SeparateDocumentsShareNothing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  ScratchDir scratch;
  const std::string source = scratch.join("source.ini");
  write_file(source, "[A]\nk = v ; comment\nj=a\\;b\n[B]\nx=1\n");

  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string target = scratch.join("out" + std::to_string(t) + ".ini");
      for (int round = 0; round < kRounds; ++round) {
        IniDocument* document = ini_load_file(source.c_str());
        const bool edited = document != nullptr &&
                            ini_set_value(document->sections[0], "k", std::to_string(t).c_str()) == 0 &&
                            ini_store_file(document, target.c_str()) == 0;
        ini_free_document(document);
        if (!edited) ++failures[t];
      }
    });
  for (std::thread& thread : threads)
    thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(read_file(scratch.join("out" + std::to_string(t) + ".ini")),
              "[A]\nk=" + std::to_string(t) + "\nj=a\\;b\n[B]\nx=1\n");
  }
}

}  // namespace
