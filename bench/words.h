// Text made of words from a fixed list, for the benchmarks' generated inputs.
#pragma once

#include <iterator>
#include <random>
#include <string>

namespace bench {

inline constexpr const char* kWords[] = {
    "alpha",  "boot",  "cache",  "delta",  "engine", "fjord",           "gamma",
    "harbor", "index", "joule",  "kernel", "lumen",  "module",          "node",
    "orbit",  "path",  "quartz", "relay",  "socket", "token",           "unit",
    "vector", "wave",  "xenon",  "yield",  "zone",   "/opt/kivorn/lib", "timeout=30"};

// Words separated by spaces, cut to at most `length` bytes, no space at the end.
inline std::string words(std::mt19937& random, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[random() % std::size(kWords)];
  }
  text.resize(length);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace bench
