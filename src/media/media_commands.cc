/*
 * Entry points of the library and media commands. Each first decodes its arguments with
 * ZOR_DECODE, in a fixed order: the registered MediaState, then the account, then its own
 * arguments; the first missing or ill-typed argument ends the command with its refusal text. Most
 * commands then hand a body to run_media_job, which runs it on the account's partition. The
 * pickers, proxy and export instead pass the decoded values to their own functions.
 * with_granted_path and decode_asset_args hold the argument sequences that several commands share.
 */
#include "media/media_commands.h"

#include <functional>

#include "media/cache.h"
#include "media/grants.h"
#include "media/listing.h"
#include "media/local_open.h"
#include "media/material.h"
#include "media/media_job.h"
#include "media/media_state.h"
#include "media/pickers.h"
#include "media/preview_export.h"
#include "media/probe.h"
#include "media/proxy.h"

// Decoding stops at the first argument that is missing or of another kind;
// its refusal text is the answer.
#define ZOR_DECODE(var, expr) \
  auto var = (expr);          \
  if (!var) return framework::fail(std::move(var.error()))

namespace media {

namespace {

// The job of the commands that act on one grant's stored path (account and
// libraryId): `then` gets the path text.
framework::Reply with_granted_path(framework::App& app, const framework::Invocation& invocation,
                                   const std::function<framework::Reply(const std::string& path)>& then) {
  // The decoding order here is state, account, libraryId, so an unregistered state is reported
  // before any missing argument.
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(library_id, args.text("libraryId"));
  // The body captures the decoded values by reference, so they must stay alive for as long as
  // run_media_job runs the body.
  return run_media_job(**state, *account, [&](AccountMedia& media, const std::atomic<bool>&) -> framework::Reply {
    // The grant is looked up in the account's partition inside the job, under the partitions lock;
    // an unknown libraryId fails with grant_path's text and `then` is not called.
    auto path = grant_path(media, *library_id);
    if (!path) return framework::fail(std::move(path.error()));
    return then(*path);
  });
}

// The two pickers take the same arguments: account, kind, optional replaceId.
framework::Reply run_picker(framework::App& app, const framework::Invocation& invocation,
                            framework::Reply (*picker)(framework::App&, const MediaState&, const std::string& account,
                                                       const std::string& kind,
                                                       const std::optional<std::string>& replace_id)) {
  // The picker functions receive the app and the state directly, so no job slot is claimed here.
  // An absent replaceId reaches the picker as an empty optional.
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(kind, args.text("kind"));
  ZOR_DECODE(replace_id, args.optional_text("replaceId"));
  return picker(app, **state, *account, *kind, *replace_id);
}

// The arguments of the commands that work on one listed asset, in their
// decoding order; each command decodes its own further arguments after them.
struct AssetArgs {
  // Holding the shared pointer keeps the registered MediaState alive for as long as the decoded
  // arguments are in use.
  std::shared_ptr<MediaState> state;
  std::string account;
  std::string library_id;
  std::string asset_id;
};

// The decoding order is state, account, libraryId, assetId, and callers decode their further
// arguments afterwards. So when both assetId and visual are missing, the assetId refusal is the
// one returned.
std::expected<AssetArgs, std::string> decode_asset_args(framework::App& app, const framework::Invocation& invocation,
                                                        const framework::Args& args) {
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(library_id, args.text("libraryId"));
  ZOR_DECODE(asset_id, args.text("assetId"));
  return AssetArgs{std::move(*state), std::move(*account), std::move(*library_id), std::move(*asset_id)};
}

}  // namespace

// The reply is the stored path text itself, as a JSON string.
framework::Reply zor_local_path(framework::App& app, const framework::Invocation& invocation) {
  return with_granted_path(app, invocation, [](const std::string& path) { return base::json::value(path); });
}

// The opening runs inside the job. The error "local_open_unsafe_type" gets its own refusal text;
// every other failure gets the general one.
framework::Reply zor_local_open(framework::App& app, const framework::Invocation& invocation) {
  return with_granted_path(app, invocation, [](const std::string& path) -> framework::Reply {
    auto opened = open_local_path(path);
    if (opened) return base::json::value(nullptr);
    if (opened.error() == "local_open_unsafe_type") {
      return framework::fail("安全考量不會自動開啟程式或捷徑，請自行確認檔案來源。");
    }
    return framework::fail("無法開啟本機路徑，請確認檔案存在、磁碟已連接，或重新連結。");
  });
}

framework::Reply zor_local_pick_many(framework::App& app, const framework::Invocation& invocation) {
  return run_picker(app, invocation, &local_pick_many);
}

framework::Reply zor_media_list(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(library_id, args.text("libraryId"));
  return run_media_job(**state, *account, [&](AccountMedia& media, const std::atomic<bool>&) {
    return list_library(media, *library_id);
  });
}

framework::Reply zor_media_pick(framework::App& app, const framework::Invocation& invocation) {
  return run_picker(app, invocation, &media_pick);
}

// visual is required; when it is false, a video returns only its probe data and no strip is
// rendered.
framework::Reply zor_local_material(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(asset, decode_asset_args(app, invocation, args));
  ZOR_DECODE(visual, args.boolean("visual"));
  return run_media_job(*asset->state, asset->account, [&](AccountMedia& media, const std::atomic<bool>& cancel) {
    return read_material(media, asset->library_id, asset->asset_id, *visual, cancel);
  });
}

// Probing runs inside the job, with the cancel flag passed to probe_source; the reply is the
// probe's JSON.
framework::Reply zor_media_probe(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(asset, decode_asset_args(app, invocation, args));
  return run_media_job(*asset->state, asset->account,
                       [&](AccountMedia& media, const std::atomic<bool>& cancel) -> framework::Reply {
                         auto probe = probe_source(media, asset->library_id, asset->asset_id, cancel);
                         if (!probe) return framework::fail(std::move(probe.error()));
                         return base::json::value(probe->to_json());
                       });
}

// start and end are decoded here as numbers and passed to media_proxy unchanged, together with the
// app; this command does not call run_media_job itself.
framework::Reply zor_media_proxy(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(asset, decode_asset_args(app, invocation, args));
  ZOR_DECODE(start, args.number("start"));
  ZOR_DECODE(end, args.number("end"));
  return media_proxy(app, *asset->state, asset->account, asset->library_id, asset->asset_id, *start, *end);
}

// No libraryId is decoded. The "clips" value is passed as decoded to media_export, which handles
// it.
framework::Reply zor_media_export(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(clips, args.value("clips"));
  return media_export(app, **state, *account, *clips);
}

// Clearing runs inside the job slot, so it never overlaps another run_media_job body, such as a
// strip render writing into the cache folder.
framework::Reply zor_media_cache_clear(framework::App& app, const framework::Invocation& invocation) {
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  return run_media_job(**state, *account, [](AccountMedia& media, const std::atomic<bool>&) {
    return clear_preview_cache(media);
  });
}

}  // namespace media
