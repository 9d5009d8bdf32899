// The library and media job commands. Each decodes its arguments (the
// registered MediaState first, then the page's arguments in order), runs its
// steps before the claim (dialogs), and then its job in the one media job
// slot. The dispatcher starts each as a task with the family failure
// kInterruptedText ("媒體工作中斷").
#pragma once

#include "framework/command.h"

namespace media {

framework::Reply zor_local_path(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_local_open(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_local_pick_many(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_list(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_pick(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_local_material(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_probe(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_proxy(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_export(framework::App& app, const framework::Invocation& invocation);
framework::Reply zor_media_cache_clear(framework::App& app, const framework::Invocation& invocation);

}  // namespace media
