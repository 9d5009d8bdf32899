// The application as the program runs it, without a window: the real
// start-up hook, access table and dispatcher on the headless backend, on the
// data folder that XDG_DATA_HOME names. One per process, since the start-up
// hook publishes the credential folder once per process.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "framework/deep_link.h"
#include "framework/testing/harness.h"
#include "shell/app_config.h"
#include "shell/close_protocol.h"
#include "shell/dispatcher.h"
#include "shell/setup_app.h"

namespace faults {

// The folders of one work folder: everything a scenario writes is inside.
struct Folders {
  std::filesystem::path work;
  [[nodiscard]] std::filesystem::path home() const { return work / "home"; }
  [[nodiscard]] std::filesystem::path data() const { return home() / "com.quon.zor.beta"; }
  // The user's own files: the granted folders, clips and destinations.
  [[nodiscard]] std::filesystem::path user() const { return work / "user"; }
};

class AppSession {
 public:
  // `ids` are names the seed step recorded (a grant's libraryId, …).
  AppSession(Folders folders, std::map<std::string, std::string> ids)
      : folders_(std::move(folders)), ids_(std::move(ids)), harness_(builder(), shell::build_app_context()) {
    harness_.ready(&shell::run_event_handler);
  }

  framework::Reply call(const std::string& command, base::json::object args) {
    return harness_.call(command, base::json::value(std::move(args)));
  }
  // As call(), answering the dialog it shows with `picked`.
  framework::Reply call_picking(const std::string& command, base::json::object args,
                                const std::filesystem::path& picked) {
    harness_.backend().scripted_dialogs().push_paths({picked.string()});
    return call(command, std::move(args));
  }

  [[nodiscard]] const Folders& folders() const { return folders_; }
  [[nodiscard]] const std::string& id(const std::string& name) const { return ids_.at(name); }
  void record_id(const std::string& name, std::string value) { ids_[name] = std::move(value); }
  [[nodiscard]] const std::map<std::string, std::string>& ids() const { return ids_; }

 private:
  static framework::AppBuilder builder() {
    framework::AppBuilder builder;
    builder.plugin(framework::deep_link_plugin()).setup(&shell::setup_app).invoke_handler(&shell::dispatch_command);
    return builder;
  }

  Folders folders_;
  std::map<std::string, std::string> ids_;
  framework::testing::Harness harness_;
};

// The answer as one line: "ok <compact JSON>" or "error <text>".
[[nodiscard]] inline std::string answer_line(const framework::Reply& reply) {
  return reply ? "ok " + base::json::write_compact(*reply) : "error " + reply.error();
}

}  // namespace faults
