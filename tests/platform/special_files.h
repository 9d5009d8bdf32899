// What a Linux folder can hold where a file is expected (named pipes,
// sockets), and a bound on waiting for an operation that must not block on
// one of them.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

namespace platform::testing {

// How long an operation on a special file may take before the test counts
// it as blocked.
inline constexpr std::chrono::seconds kPromptly{3};

// A named pipe at `path` (folders made as needed).
inline std::filesystem::path make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
  return path;
}

// A listening UNIX socket bound at `path`; the descriptor closes with the
// object, the name stays.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    EXPECT_LT(name.size(), sizeof address.sun_path) << name;
    std::memcpy(address.sun_path, name.c_str(), std::min(name.size(), sizeof address.sun_path - 1));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

// A thread blocked on a special file cannot be stopped, and the test
// program could never end: it ends here, failed, with a line saying why.
[[noreturn]] inline void end_blocked_test(std::string_view what) {
  std::fprintf(stderr, "FAILED: %.*s did not answer within %lld s; it is blocked\n", static_cast<int>(what.size()),
               what.data(), static_cast<long long>(kPromptly.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs `call` on a thread of its own and answers its result, or ends the
// test program failed when it takes longer than kPromptly.
template <class Call>
auto promptly(std::string_view what, Call call) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(kPromptly) != std::future_status::ready) end_blocked_test(what);
  return pending.get();
}

}  // namespace platform::testing
