#include "shell/setup_app.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/os_error.h"

#include "export/export_state.h"
#include "framework/deep_link.h"
#include "media/job_folders.h"
#include "media/media_state.h"
#include "platform/private_storage.h"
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

  // The data folder and every folder made in it are the user's alone. A
  // data folder from before that is open to others is narrowed; where the
  // file system cannot, the program still starts and says so.
  if (auto made = platform::create_private_folders(*data_dir); !made) {
    return std::unexpected(std::string("credential_storage_failed"));
  }
  if (auto narrowed = platform::restrict_folder_to_owner(*data_dir); !narrowed) {
    std::fprintf(stderr, "the data folder stays open to other users: %s\n",
                 base::os_error_text(narrowed.error().value()).c_str());
  }

  // The credential folder; the operating system's error is not reported.
  const std::filesystem::path credentials = *data_dir / "auth-dpapi-v1";
  if (!platform::create_private_folders(credentials)) return std::unexpected(std::string("credential_storage_failed"));
  if (!signin::credential_directory().set(credentials)) {
    return std::unexpected(std::string("credential_storage_failed"));
  }

  // Job folders an earlier run could not remove go before any job runs.
  const std::filesystem::path media_root = *data_dir / "local-attachments-accounts";
  media::sweep_job_leftovers(media_root);
  app.manage(media::make_media_state(media_root));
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
