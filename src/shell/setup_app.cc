#include "shell/setup_app.h"

#include <filesystem>
#include <system_error>

#include "export/export_state.h"
#include "framework/deep_link.h"
#include "media/media_state.h"
#include "shell/close_protocol.h"
#include "signin/auth_links.h"
#include "signin/credential_directory.h"
#include "store/record_store.h"

namespace shell {

std::expected<void, std::string> setup_app(framework::App& app) {
  auto paths = app.state<framework::PathResolver>();
  if (!paths) framework::fatal_exit("state not managed: framework::PathResolver");
  auto data_dir = paths->app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  // The credential folder; the operating system's error is not reported.
  const std::filesystem::path credentials = *data_dir / "auth-dpapi-v1";
  std::error_code ec;
  std::filesystem::create_directories(credentials, ec);
  if (ec || !std::filesystem::is_directory(credentials, ec)) {
    return std::unexpected(std::string("credential_storage_failed"));
  }
  if (!signin::credential_directory().set(credentials)) {
    return std::unexpected(std::string("credential_storage_failed"));
  }

  app.manage(media::make_media_state(*data_dir / "local-attachments-accounts"));
  app.manage(std::make_shared<signin::AuthLinkState>());

  auto deep_links = app.state<framework::DeepLinkState>();
  if (!deep_links) framework::fatal_exit("state not managed: framework::DeepLinkState");
  auto launch_links = deep_links->launch_links();
  if (!launch_links) return std::unexpected(launch_links.error());
  if (*launch_links) signin::handle_auth_links(app, std::move(**launch_links));

  app.manage(std::make_shared<CloseState>());
  app.manage(std::make_shared<exports::ExportState>());

  // The application does not run without its store; the error's variant
  // name ("UnsupportedSchema", …) is the start-up failure text.
  auto record_store = store::open_store(*data_dir);
  if (!record_store) return std::unexpected(std::string(store::store_error_name(record_store.error())));
  app.manage(std::make_shared<store::RecordStoreState>(std::move(*record_store)));
  return {};
}

}  // namespace shell
