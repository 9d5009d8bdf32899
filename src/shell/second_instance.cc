#include "shell/second_instance.h"

#include "signin/auth_links.h"

namespace shell {

void on_second_instance(framework::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  if (args.size() == 2) {
    if (auto url = base::Url::parse(args[1])) {
      std::vector<base::Url> links;
      links.push_back(std::move(*url));
      signin::handle_auth_links(app, std::move(links));
    }
  }
  if (!app.has_window("main")) return;
  // Each request is sent even when the one before failed.
  (void)app.window_request("main", framework::WindowRequest::kUnminimize);
  (void)app.window_request("main", framework::WindowRequest::kShow);
  (void)app.window_request("main", framework::WindowRequest::kFocus);
}

}  // namespace shell
