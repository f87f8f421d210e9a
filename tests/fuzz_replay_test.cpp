// Runs the loader's fuzz target over every input of the committed corpus,
// so that each build (sanitizers on Linux, Windows under wine) checks the
// inputs that matter without libFuzzer. The target aborts on a broken
// invariant; the name of the input it was given is printed first.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzReplay, CommittedCorpusPasses) {
  const std::filesystem::path corpus = std::filesystem::path(KIV_SOURCE_DIR) / "fuzz" / "corpus";
  int replayed = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus)) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().filename().string();
    const std::string bytes = read_file(item.path().string());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", name.c_str(), bytes.size());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << name;
    ++replayed;
  }
  EXPECT_GE(replayed, 20) << "corpus at " << corpus.string();
}
