// A headless backend that lets a test look at the application at the moment
// an event is emitted, a window request is sent or work is posted to the main
// thread: which locks are held then and which states exist.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/testing/headless_backend.h"
#include "shell/app_config.h"

namespace shell::testing {

class ProbeBackend : public framework::testing::HeadlessBackend {
 public:
  // Each runs on the calling thread before the backend does its work.
  std::function<void(std::string_view event)> on_emit;
  std::function<void(framework::WindowRequest)> on_window_request;
  std::function<void()> on_post;

  std::expected<void, std::string> emit(std::string_view target_label, std::string_view event,
                                       const std::string& payload_json) override {
    if (on_emit) on_emit(event);
    return HeadlessBackend::emit(target_label, event, payload_json);
  }
  std::expected<void, std::string> window_request(std::string_view label, framework::WindowRequest request) override {
    if (on_window_request) on_window_request(request);
    return HeadlessBackend::window_request(label, request);
  }
  void post_to_main(std::function<void()> work) override {
    if (on_post) on_post();
    HeadlessBackend::post_to_main(std::move(work));
  }
};

// Builds `builder` with the real configuration on a probe backend (`*probe`
// points at it). Does not make it ready.
inline std::unique_ptr<framework::App> make_probed_app(framework::AppBuilder builder, ProbeBackend** probe,
                                                      std::vector<std::string> argv = {"zor-desktop"}) {
  auto backend = std::make_unique<ProbeBackend>();
  *probe = backend.get();
  auto app = builder.build(build_app_context(), std::move(backend), std::move(argv));
  if (!app) return nullptr;
  return std::move(*app);
}

// Whether another thread could take the lock of `state` now. A held lock
// keeps the helper thread waiting until it is released, so the answer
// "held" costs a short wait; the helper then finishes on its own.
template <typename State>
bool lock_is_free(std::shared_ptr<State> state) {
  auto taken = std::make_shared<std::promise<void>>();
  auto future = taken->get_future();
  std::thread([state, taken] {
    auto locked = state->lock.lock();
    taken->set_value();
  }).detach();
  return future.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
}

}  // namespace shell::testing
