// Threads that each load, edit and store their own documents share nothing
// inside the library, and threads editing one file wait for each other.
// The ThreadSanitizer build of tools/test-all runs this test to see that
// no state is shared behind their backs.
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

// Threads editing one file at once wait for each other's edits: each sets
// keys of its own, and every key set is in the file afterwards.
TEST(Threads, EditsOfOneFileKeepEveryKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  ScratchDir scratch;
  const std::string shared = scratch.join("shared.ini");
  write_file(shared, "[s]\n");

  std::vector<std::vector<int>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k)
        results[t].push_back(
            ini_update_file(shared.c_str(), "s", numbered(numbered("t", t) + "k", k).c_str(), "v"));
    });
  for (std::thread& thread : threads)
    thread.join();

  IniDocument* document = ini_load_file(shared.c_str());
  ASSERT_NE(document, nullptr);
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = numbered(numbered("t", t) + "k", k);
      EXPECT_EQ(results[t][k], INI_STORED) << key;
      EXPECT_STREQ(ini_get_value(document->sections[0], key.c_str()), "v") << key;
    }
  ini_free_document(document);
}

}  // namespace
