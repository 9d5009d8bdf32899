// Small file helpers for the vault and data-protection tests: a scratch
// folder removed afterwards, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/data_protection.h"
#include "platform/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace signin::testing {

using ScratchDir = platform::testing::TempDir;

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The names in `folder`, sorted.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Permission bits as stat reports them, links not followed.
using platform::testing::mode_of;

// Seals a value of its own from each of several threads at once, as
// concurrent first uses of a key that does not exist yet, and expects every
// blob to open with its value afterwards: they must all have settled on one
// key, or some of them sealed under a key that is then lost.
inline void expect_concurrent_first_uses_agree(const platform::MasterKeyLocation& key) {
  constexpr int kThreads = 8;
  const auto value = [](int i) { return bytes_of("value " + std::to_string(i)); };
  std::vector<std::vector<std::uint8_t>> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto blob = platform::protect_data(key, value(i), bytes_of("entropy"));
      if (blob) blobs[i] = std::move(*blob);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    auto opened = platform::unprotect_data(key, blobs[i], bytes_of("entropy"));
    ASSERT_TRUE(opened.has_value()) << i;
    EXPECT_EQ(*opened, value(i));
  }
}

}  // namespace signin::testing
