#include "media/media_commands.h"

#include <functional>

#include "media/grants.h"
#include "media/listing.h"
#include "media/local_open.h"
#include "media/media_job.h"
#include "media/media_state.h"
#include "media/pickers.h"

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
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(library_id, args.text("libraryId"));
  return run_media_job(**state, *account, [&](AccountMedia& media, const std::atomic<bool>&) -> framework::Reply {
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
  const framework::Args args(invocation);
  ZOR_DECODE(state, framework::require_state<MediaState>(app, invocation));
  ZOR_DECODE(account, args.text("account"));
  ZOR_DECODE(kind, args.text("kind"));
  ZOR_DECODE(replace_id, args.optional_text("replaceId"));
  return picker(app, **state, *account, *kind, *replace_id);
}

}  // namespace

framework::Reply zor_local_path(framework::App& app, const framework::Invocation& invocation) {
  return with_granted_path(app, invocation, [](const std::string& path) { return base::json::value(path); });
}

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

}  // namespace media
