/*
 * Defines the table of fault-walk scenarios and, for each one, how its starting state is built,
 * how its operation runs and how a fresh process reads what persisted. Operations are calls
 * through AppSession to the application's native commands: record store commits, asset writes,
 * history maintenance, export sessions, credentials, and media picks, proxies and renders.
 * Observers read state through further calls or straight from disk through the state readers. They
 * turn that state into fixed-order or sorted text lines, so that outcomes can be compared as
 * strings. scenarios() exposes the table and find_scenario() looks an entry up by name.
 */
#include "faults/scenarios.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base64.h"
#include "base/sha256.h"
#include "faults/state_readers.h"
#include "media/grants.h"
#include "media/media_job.h"
#include "signin/backend_project.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using base::json::array;
using base::json::object;
using base::json::value;
using framework::Reply;

// kAccount scopes the record store's keys and calls, and kMediaAccount the media library's
// partition and calls.
constexpr std::string_view kAccount = "acct-1";
constexpr std::string_view kMediaAccount = "acct";

const std::vector<std::string_view> kStoreFailures = {"storage_failed", "storage_full"};
const std::vector<std::string_view> kExportFailures = {"export_failed", "export_integrity", "export_incomplete"};
const std::vector<std::string_view> kCredentialFailures = {"credential_storage_failed",
                                                           "credential_storage_unconfirmed"};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---- The record store ----

std::string record_key(std::string_view id) {
  // A record's key is the compact JSON array [account, id], so the key written in a change and the
  // key inside the record's value are the same text.
  return base::json::write_compact(array{value(kAccount), value(id)});
}

value record(std::string_view id, object extra = {}) {
  object out{{"accountId", kAccount}, {"key", record_key(id)}};
  for (auto& member : extra) out.emplace(member.key(), member.value());
  return out;
}

value put(std::string_view store, std::string_view id, object extra = {}) {
  // One put change names its store and key, and carries the full record with the extra members
  // after accountId and key.
  return object{{"store", store}, {"key", record_key(id)}, {"kind", "put"}, {"value", record(id, std::move(extra))}};
}

Reply commit(AppSession& app, std::string_view store, std::uint64_t expected, array changes) {
  // The expected object maps the single store written to the generation the caller last saw.
  return app.call("zor_native_commit",
                  {{"account", kAccount}, {"expected", object{{store, expected}}}, {"changes", std::move(changes)}});
}

// The store's generation as a fresh snapshot reads it, as the page does
// before it writes again.
std::uint64_t generation_of(AppSession& app, std::string_view store) {
  auto snapshot = app.call("zor_native_snapshot", {{"account", kAccount}, {"stores", array{store}}});
  if (!snapshot) throw std::runtime_error("snapshot: " + snapshot.error());
  const auto& generations = snapshot->at("generations").as_object();
  auto it = generations.find(store);
  // A store that has no generation yet reads as 0, the same value the seeds pass for a store's
  // first commit.
  return it == generations.end() ? 0 : it->value().to_number<std::uint64_t>();
}

void require(const Reply& reply, std::string_view what) {
  // Seeds go through this so that a failed seeding step throws with its name, rather than walking
  // faults from the wrong starting state.
  if (!reply) throw std::runtime_error(std::string(what) + ": " + reply.error());
}

fs::path database(AppSession& app) { return app.folders().data() / "zor.sqlite"; }
fs::path assets(AppSession& app) { return app.folders().data() / "assets"; }

std::string store_state(AppSession& app) { return store_rows(database(app)); }

void seed_commit(AppSession& app) { require(commit(app, "outbox", 0, array{put("outbox", "a", {{"n", 1}})}), "seed"); }

Reply commit_operation(AppSession& app, int round) {
  // Round 0 passes a fixed generation of 1, following the seed's commit at 0, and puts b and
  // deletes a in one commit. Round 1 reads the generation afresh, because the faulted round may or
  // may not have advanced it.
  if (round == 0) {
    return commit(app, "outbox", 1,
                  array{put("outbox", "b", {{"n", 2}}),
                        object{{"store", "outbox"}, {"key", record_key("a")}, {"kind", "delete"}, {"value", nullptr}}});
  }
  return commit(app, "outbox", generation_of(app, "outbox"), array{put("outbox", "c", {{"n", 3}})});
}

// Large enough that the content takes more than one write.
std::string asset_content(std::string_view tag) {
  std::string out;
  while (out.size() < 300'000) out += std::string(tag) + ":" + std::to_string(out.size()) + ";";
  return out;
}

Reply write_asset(AppSession& app, std::string_view content, value staged) {
  // The content travels base64-encoded. seed_asset and asset_operation pass a null record here,
  // while the staged scenarios pass one built by staged_record.
  return app.call("zor_native_write_asset", {{"account", kAccount},
                                             {"bytes", base::base64_encode(content)},
                                             {"mime", "application/octet-stream"},
                                             {"record", std::move(staged)}});
}

void seed_asset(AppSession& app) { require(write_asset(app, asset_content("earlier"), nullptr), "seed"); }

Reply asset_operation(AppSession& app, int round) {
  return write_asset(app, asset_content(round == 0 ? "first" : "second"), nullptr);
}

// The rows are followed by a line for each stored asset file, with damaged or missing files under
// kDamaged.
std::string asset_state(AppSession& app) { return store_state(app) + asset_contents(database(app), assets(app)); }

// The staged record uses the same id as its key and as its assetId, with empty metadata.
value staged_record(std::string_view id) { return record(id, {{"assetId", id}, {"metadata", object{}}}); }

void seed_staged_asset(AppSession& app) {
  require(write_asset(app, asset_content("earlier"), staged_record("a0")), "seed");
}

Reply staged_asset_operation(AppSession& app, int round) {
  return round == 0 ? write_asset(app, asset_content("first"), staged_record("a1"))
                    : write_asset(app, asset_content("second"), staged_record("a2"));
}

// Only lines that start with `prefix`, or (when `keep` is false) all others.
std::string lines_of(const std::string& text, std::string_view prefix, bool keep) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // For example, prefix "native_assets: " with keep false drops every registry row and keeps all
    // other rows.
    if (line.starts_with(prefix) == keep) out += line + "\n";
  }
  return out;
}

// Content stays stored once written, whatever happens to the staging after
// it, so the registry and the stored files are not part of the state; a
// damaged file at a final name still is.
std::string staged_asset_state(AppSession& app) {
  std::string out = lines_of(store_state(app), "native_assets: ", false) +
                    lines_of(asset_contents(database(app), assets(app)), kDamaged, true);
  // The seed's a0 and round 0's a1 are read back through the application. Each line shows the
  // digest of the decoded content or the error, and an answer that does not decode is hashed as
  // empty content.
  for (const char* id : {"a0", "a1"}) {
    auto read = app.call("zor_native_read_asset", {{"account", kAccount}, {"key", record_key(id)}});
    out += std::string("read ") + id + ": " +
           (read ? "sha256 " + base::sha256_hex(base::base64_decode(read->as_string()).value_or(std::vector<std::uint8_t>{}))
                 : read.error()) +
           "\n";
  }
  return out;
}

Reply history_operation(AppSession& app, int) {
  // The round is ignored: both rounds ask for the same maintenance.
  return app.call("zor_native_history", {{"account", kAccount}, {"action", "maintain"}, {"options", object{}}});
}

// One workspace with one version more than maintenance keeps, after an
// earlier step with nothing to do has made the archive and the indexes, as
// on a store in use: one step archives the oldest and deletes it from the
// live store.
void seed_history(AppSession& app) {
  require(commit(app, "workspaces", 0,
                 array{put("workspaces", "ws", {{"workspaceId", "ws"}, {"localRevision", 100}})}),
          "seed");
  // Creation times start one day back and are one millisecond apart, in version order.
  const auto yesterday = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() - std::chrono::days(1))
                             .count();
  const auto version = [&](int i) {
    return put("versions", "ws-v" + std::to_string(1000 + i),
               {{"workspaceId", "ws"},
                {"createdAt", yesterday + i},
                {"localRevision", i},
                {"source", "local"},
                {"cloudRevision", nullptr},
                {"text", asset_content(std::to_string(i)).substr(0, 200)}});
  };
  array versions;
  // Versions ws-v1000 to ws-v1099 go in one commit. A maintenance step then runs, and ws-v1100
  // follows at generation 1 as the 101st version.
  for (int i = 0; i < 100; ++i) versions.push_back(version(i));
  require(commit(app, "versions", 0, std::move(versions)), "seed");
  require(history_operation(app, 0), "seed");
  require(commit(app, "versions", 1, array{version(100)}), "seed");
}

// The live rows, and the oldest version as the history reads it, from the
// live store or from the archive.
std::string history_state(AppSession& app) {
  auto oldest = app.call("zor_native_history",
                         {{"account", kAccount}, {"action", "get"}, {"options", object{{"key", record_key("ws-v1000")}}}});
  return store_state(app) + "oldest version: " + answer_line(oldest) + "\n";
}

// ---- Export sessions ----

fs::path export_destination(AppSession& app) { return app.folders().user() / "out" / "report.bin"; }

// The destination exists before the app first starts, so an export that fails must still leave
// this text there.
void prepare_export(const Folders& folders) { write_file(folders.user() / "out" / "report.bin", "the report as it was"); }

Reply export_operation(AppSession& app, int round) {
  // Sends 200,000 bytes in chunks of 70,000: offsets 0, 70,000 and 140,000, with the last chunk
  // 60,000 bytes. Each chunk carries its offset and its own digest.
  const std::string content = asset_content(round == 0 ? "export" : "again").substr(0, 200'000);
  constexpr std::size_t kChunk = 70'000;
  // call_picking answers the save picker with the destination. The id that begin returns ties the
  // appends and the finish to one session.
  auto begun = app.call_picking("zor_export_begin", {{"name", "report.bin"}, {"total", content.size()}},
                                export_destination(app));
  // The first failing reply becomes the operation's answer, and the remaining steps are skipped.
  if (!begun) return begun;
  const std::string id(begun->at("id").as_string());
  for (std::size_t at = 0; at < content.size(); at += kChunk) {
    const std::string chunk = content.substr(at, kChunk);
    auto appended = app.call("zor_export_append", {{"id", id},
                                                   {"offset", at},
                                                   {"bytes", base::base64_encode(chunk)},
                                                   {"sha256", base::sha256_hex(chunk)}});
    if (!appended) return appended;
  }
  return app.call("zor_export_finish", {{"id", id}});
}

std::string export_state(AppSession& app) {
  // A missing destination reads as empty bytes, so it gets the digest of empty content.
  return "destination sha256 " + base::sha256_hex(file_bytes(export_destination(app))) + "\n";
}

// ---- Credentials ----

std::string session_key() { return "zor-auth-session-v1:" + std::string(signin::backend_project_ref()); }
std::string user_key() { return session_key() + "-user"; }

Reply set_credential(AppSession& app, const std::string& key, std::string_view text) {
  return app.call("zor_credential_set", {{"key", key}, {"value", text}});
}

void seed_credentials(AppSession& app) {
  // The user entry is written before session 0, and both must succeed for the seed to hold.
  require(set_credential(app, user_key(), "an earlier sign-in"), "seed");
  require(set_credential(app, session_key(), "session 0"), "seed");
}

Reply credential_set_operation(AppSession& app, int round) {
  return set_credential(app, session_key(), round == 0 ? "session 1" : "session 2");
}

Reply credential_remove_operation(AppSession& app, int round) {
  // Round 0 removes the session entry. Round 1 sets session 2, which must succeed whatever state
  // the removal left behind.
  if (round == 0) return app.call("zor_credential_remove", {{"key", session_key()}});
  return set_credential(app, session_key(), "session 2");
}

std::string credential_state(AppSession& app) {
  std::string out;
  // The user key is read first, then the session key, so the lines always come in the same order.
  for (const auto& key : {user_key(), session_key()}) {
    out += answer_line(app.call("zor_credential_get", {{"key", key}})) + "\n";
  }
  return out;
}

// ---- The media library ----

fs::path media_folder(AppSession& app) {
  // The media folder sits inside the media account's partition under local-attachments-accounts.
  // grants_state loads the account's media from its parent.
  return media::media_folder(media::partition_folder(app.folders().data() / "local-attachments-accounts",
                                                     kMediaAccount));
}

void prepare_library(const Folders& folders) {
  // Each folder holds a notes.txt whose text is the folder's own name, so every grant has a file
  // to list.
  for (const char* name : {"lib", "lib2", "lib3"}) write_file(folders.user() / name / "notes.txt", name);
}

// Grants `folder` through the picker; answers the listing.
Reply grant(AppSession& app, const fs::path& folder) {
  return app.call_picking("zor_media_pick", {{"account", kMediaAccount}, {"kind", "folder"}}, folder);
}

void seed_grants(AppSession& app) { require(grant(app, app.folders().user() / "lib"), "seed"); }

Reply grants_operation(AppSession& app, int round) {
  return grant(app, app.folders().user() / (round == 0 ? "lib2" : "lib3"));
}

std::string grants_state(AppSession& app) {
  auto loaded = media::load_account_media(media_folder(app).parent_path());
  // A grants file that will not load is reported under kDamaged, in place of any grant lines.
  if (!loaded) return std::string(kDamaged) + " grants: " + loaded.error() + "\n";
  std::set<std::string> lines;
  for (const auto& [id, entry] : loaded->grants) {
    object shown = entry.as_object();
    // Each grant's id is dropped and the lines go into a set, so the state depends neither on the
    // ids handed out nor on the order of grants.
    shown.erase("id");
    lines.insert(base::json::write_compact(shown));
  }
  std::string out;
  for (const auto& line : lines) out += "grant " + line + "\n";
  return out;
}

// A stretch of a few frames: ffmpeg runs in every faulted run and in the
// check after it.
constexpr double kStretch = 0.1;

// Renders come out at 30 frames a second whatever the source's rate.
constexpr double kRenderRate = 30;

// A delivered render of `seconds` of output, from `renders` renders.
Expected rendered_frames(double seconds, long renders) { return {std::lround(seconds * kRenderRate), renders}; }

void prepare_clip(const Folders& folders) {
  prepare_library(folders);
  const fs::path clip = folders.user() / "lib" / "clip.mp4";
  // Makes a one-second 160x90 clip at 30 frames a second inside lib, so that granting lib lists
  // it.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x90:rate=30:duration=1 "
                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip.string() + "' </dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the clip: " + command);
}

void seed_clip(AppSession& app) {
  auto listing = grant(app, app.folders().user() / "lib");
  require(listing, "seed");
  app.record_id("library", std::string(listing->at("id").as_string()));
  for (const auto& entry : listing->at("assets").as_array()) {
    // Stores the library's id and clip.mp4's id under names that the operations read back with
    // app.id.
    if (entry.at("name") == value("clip.mp4")) app.record_id("asset", std::string(entry.at("id").as_string()));
  }
}

Reply proxy_operation(AppSession& app, int) {
  return app.call("zor_media_proxy", {{"account", kMediaAccount},
                                      {"libraryId", app.id("library")},
                                      {"assetId", app.id("asset")},
                                      {"start", 0},
                                      {"end", kStretch}});
}

// The proxy of the stretch, or the frame strip.
std::string cache_state(AppSession& app) {
  // Each finished video in the cache must decode into 3 frames, give or take 1; each picture must
  // decode into exactly one.
  return finished_outputs(media_folder(app) / "cache", rendered_frames(kStretch, 1));
}

// The strip of three sampled frames that the material of a video carries.
Reply material_operation(AppSession& app, int) {
  return app.call("zor_local_material", {{"account", kMediaAccount},
                                         {"libraryId", app.id("library")},
                                         {"assetId", app.id("asset")},
                                         {"visual", true}});
}

fs::path preview_destination(const Folders& folders) { return folders.user() / "out" / "preview.mp4"; }
fs::path preview_original(const Folders& folders) { return folders.user() / "preview-as-it-was.mp4"; }

void prepare_preview(const Folders& folders) {
  prepare_clip(folders);
  // The destination and a separate original hold the same text, so the observer can tell an
  // untouched destination from a replaced one.
  write_file(preview_destination(folders), "the preview as it was");
  write_file(preview_original(folders), "the preview as it was");
}

struct PreviewClip {
  double in, out, speed;
};
// Played twice as fast: 0.1 s of preview.
constexpr PreviewClip kPreviewClips[] = {{0.1, 0.3, 2}};

Reply preview_operation(AppSession& app, int) {
  array clips;
  for (const auto& clip : kPreviewClips) {
    clips.push_back(object{{"libraryId", app.id("library")},
                           {"assetId", app.id("asset")},
                           {"in", clip.in},
                           {"out", clip.out},
                           {"speed", clip.speed}});
  }
  return app.call_picking("zor_media_export", {{"account", kMediaAccount}, {"clips", std::move(clips)}},
                          preview_destination(app.folders()));
}

std::string preview_state(AppSession& app) {
  double seconds = 0;
  // (0.3 − 0.1) / 2 = 0.1 s, which rendered_frames turns into 3 frames with a slack of 1 (one per
  // clip).
  for (const auto& clip : kPreviewClips) seconds += (clip.out - clip.in) / clip.speed;
  const Expected expected = rendered_frames(seconds, std::ssize(kPreviewClips));
  return "destination " + video_file(preview_destination(app.folders()), expected, preview_original(app.folders())) +
         "\n";
}

// Fields in order: name, failures, kill_after_flush, ffmpeg_children, prepare, seed, operation,
// observe. export and credential_first have no seed step, so their operations start on a fresh
// data folder.
const Scenario kScenarios[] = {
    {"commit", kStoreFailures, true, 0, nullptr, &seed_commit, &commit_operation, &store_state},
    {"asset", kStoreFailures, false, 0, nullptr, &seed_asset, &asset_operation, &asset_state},
    {"staged_asset", kStoreFailures, false, 0, nullptr, &seed_staged_asset, &staged_asset_operation,
     &staged_asset_state},
    {"history", kStoreFailures, false, 0, nullptr, &seed_history, &history_operation, &history_state},
    {"export", kExportFailures, false, 0, &prepare_export, nullptr, &export_operation, &export_state},
    {"credential_first", kCredentialFailures, true, 0, nullptr, nullptr, &credential_set_operation,
     &credential_state},
    {"credential_set", kCredentialFailures, true, 0, nullptr, &seed_credentials, &credential_set_operation,
     &credential_state},
    {"credential_remove", kCredentialFailures, true, 0, nullptr, &seed_credentials, &credential_remove_operation,
     &credential_state},
    {"grants", {}, false, 0, &prepare_library, &seed_grants, &grants_operation, &grants_state},
    {"proxy", {}, false, 1, &prepare_clip, &seed_clip, &proxy_operation, &cache_state},
    {"frame_strip", {}, false, 1, &prepare_clip, &seed_clip, &material_operation, &cache_state},
    {"preview_export", {}, false, 2, &prepare_preview, &seed_clip, &preview_operation, &preview_state},
};

}  // namespace

std::span<const Scenario> scenarios() { return kScenarios; }

const Scenario* find_scenario(std::string_view name) {
  for (const Scenario& scenario : kScenarios) {
    // This is a linear scan. A name that matches no entry gives nullptr.
    if (scenario.name == name) return &scenario;
  }
  return nullptr;
}

}  // namespace faults
