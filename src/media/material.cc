/*
 * Turns one listed asset into material for an AI request. read_material resolves the asset's
 * source and picks its handling from the file extension via kMaterialTypes. Images and PDFs are
 * size-checked by read_file_limited and returned as Base64 inline data. Text must also be valid
 * UTF-8. Videos are probed; when a visual is asked for, sample_frames also renders one JPEG strip.
 * That strip is built from frame_sample_times, build_frame_filter_texts and append_hstack_filter
 * through render_with_ffmpeg, and cached under a key made from the library and asset ids.
 */
#include "media/material.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "media/cache.h"
#include "media/os_failure.h"
#include "media/paths.h"
#include "media/probe.h"
#include "media/source.h"
#include "media/tool_runner.h"
#include "platform/files.h"
#include "platform/private_storage.h"

namespace media {
namespace {

// Passed as the last argument of render_with_ffmpeg when the frame strip is rendered.
constexpr std::uint64_t kSamplingLimitSeconds = 120;

enum class MaterialKind { kInline, kText, kVideo };

struct MaterialType {
  std::string_view extension;
  MaterialKind kind;
  std::string_view mime_type;  // inline kinds only
};

// Matched against the ASCII-lowered extension, so an extension "JPG" finds the "jpg" row;
// mime_type is read only for kInline rows.
constexpr MaterialType kMaterialTypes[] = {
    {"png", MaterialKind::kInline, "image/png"},        {"jpg", MaterialKind::kInline, "image/jpeg"},
    {"jpeg", MaterialKind::kInline, "image/jpeg"},      {"webp", MaterialKind::kInline, "image/webp"},
    {"pdf", MaterialKind::kInline, "application/pdf"},  {"md", MaterialKind::kText, ""},
    {"txt", MaterialKind::kText, ""},                   {"csv", MaterialKind::kText, ""},
    {"tsv", MaterialKind::kText, ""},                   {"json", MaterialKind::kText, ""},
    {"mp4", MaterialKind::kVideo, ""},                  {"mov", MaterialKind::kVideo, ""},
    {"m4v", MaterialKind::kVideo, ""},                  {"mkv", MaterialKind::kVideo, ""},
    {"avi", MaterialKind::kVideo, ""},                  {"webm", MaterialKind::kVideo, ""},
};

// Returns nullopt when there is no extension, when the extension is not valid UTF-8, or when no
// row matches. Otherwise it returns the first row whose extension equals the lowered text; for
// example, "MOV" becomes "mov" and gives kVideo.
std::optional<MaterialType> material_type_of(const std::filesystem::path& path) {
  const std::string name = path.has_filename() ? path.filename().native() : std::string();
  const auto extension = name_extension(name);
  if (!extension || !base::is_valid_utf8(*extension)) return std::nullopt;
  const std::string lowered = ascii_lower(*extension);
  for (const auto& type : kMaterialTypes) {
    if (type.extension == lowered) return type;
  }
  return std::nullopt;
}

// Base64 grows the bytes by 4/3, so a file at kInlineReadLimit (2,097,152 bytes) becomes 2,796,204
// characters of "data".
base::json::object inline_data(std::string_view mime_type, std::string_view bytes) {
  return base::json::object{{"mimeType", mime_type}, {"data", base::base64_encode(bytes)}};
}

// The strip of three frames of the video's picture, lying at `start` to
// `end` of the source, from the cache when it was made before.
std::expected<std::filesystem::path, std::string> sample_frames(const AccountMedia& media,
                                                                const std::filesystem::path& source, double start,
                                                                double end, const std::string& library_id,
                                                                const std::string& asset_id,
                                                                const std::atomic<bool>& cancel) {
  // The private cache folder must exist before the cached strip is checked or a new one is
  // rendered; a creation failure returns the operating-system error text.
  const auto folder = cache_folder(media);
  if (auto made = platform::create_private_folders(folder); !made) return os_failure(made.error());
  // The key depends only on the two ids, not on start or end, so every later call for the same
  // asset finds the same strip file.
  const std::string key = base::sha256_hex("frames-v1:" + library_id + ":" + asset_id);
  const auto strip = folder / (key + ".jpg");
  // As with proxies, a strip that is not whole is made again.
  if (is_whole_output(strip, kJpegOutput)) return strip;

  // ffmpeg writes to this partial path; render_with_ffmpeg receives both the partial and the final
  // path and the kJpegOutput expectation.
  const auto partial = folder / (key + ".partial.jpg");
  // -y lets ffmpeg overwrite a leftover partial file, and -nostdin keeps it from reading the job's
  // input.
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-threads", "2", "-filter_complex_threads", "1"};
  const auto times = frame_sample_times(start, end);
  // The source is opened once per sample time, with input_from's arguments placed before its -i.
  // Inputs are therefore numbered 0, 1, 2 in the order of times, which is the numbering the
  // "[i:v]" labels of the filter texts rely on.
  for (const double time : times) {
    args.insert(args.end(), {"-protocol_whitelist", "file,pipe"});
    const auto input = input_from(time).args;
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-i", source.string()});
  }
  // The per-input chains are joined with ";". With three 320x180 tiles, the hstack that follows
  // yields a single 960x180 picture.
  std::string filter;
  for (const auto& text : build_frame_filter_texts(times)) {
    if (!filter.empty()) filter += ";";
    filter += text;
  }
  // Only the stacked "[out]" is mapped, with one video frame, JPEG quality 6 and no audio.
  args.insert(args.end(), {"-filter_complex", append_hstack_filter(std::move(filter)), "-map", "[out]", "-frames:v",
                           "1", "-q:v", "6", "-an", partial.string()});

  auto rendered = render_with_ffmpeg(args, partial, strip, kJpegOutput, folder, cancel, kSamplingLimitSeconds);
  if (!rendered) return std::unexpected(std::move(rendered.error()));
  return strip;
}

}  // namespace

// The size is read before the file is read, so an oversized file is refused without reading it;
// for example, a 600,000-byte text file exceeds kTextReadLimit (524,288).
std::expected<std::string, std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  auto status = platform::file_status(path);
  if (!status) return os_failure(status.error());
  if (status->size > limit) return std::unexpected(std::string("附件超過單次 AI 讀取上限，請縮小檔案或拆分內容"));
  auto bytes = platform::read_file(path);
  if (!bytes) return os_failure(bytes.error());
  return std::move(*bytes);
}

// Input i is labelled "[i:v]" and its output "[vi]". For three times, the outputs are v0, v1 and
// v2, which are the three labels append_hstack_filter stacks.
std::vector<std::string> build_frame_filter_texts(std::span<const double> times) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::string n = std::to_string(i);
    // The rate filter's first tick, at the sample time, shows the latest
    // frame at or before it (rounding up: a frame a moment later is not on
    // screen yet); should the picture start later, its first frame.
    texts.push_back("[" + n + ":v]setpts=" + input_from(times[i]).at_zero +
                    ",fps=30:start_time=0:round=up,trim=end_frame=1," + fit_filter(320, 180) + "[v" + n + "]");
  }
  return texts;
}

std::string append_hstack_filter(std::string text) {
  text += ";[v0][v1][v2]hstack=inputs=3[out]";
  return text;
}

// For start 10 and end 20: length is 10 and latest is 19.95, giving 12, 15 and 18. For end at or
// before start, length is 0 and latest is start, so all three times equal start.
std::array<double, 3> frame_sample_times(double start, double end) {
  const double length = std::max(end - start, 0.0);
  const double latest = std::max(end - 0.05, start);
  std::array<double, 3> times{};
  const double fractions[] = {0.2, 0.5, 0.8};
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = std::min(start + fractions[i] * length, latest);
  return times;
}

// Every successful reply carries "info", which is the source entry plus "sourceId" in the form
// "libraryId:assetId". Inline kinds add "inlineData" and text adds "text"; a video adds
// "inlineData" only when visual is true.
framework::Reply read_material(AccountMedia& media, const std::string& library_id, const std::string& asset_id,
                               bool visual, const std::atomic<bool>& cancel) {
  auto source = resolve_source(media, library_id, asset_id);
  if (!source) return framework::fail(std::move(source.error()));
  base::json::object info = source->entry;
  info["sourceId"] = library_id + ":" + asset_id;

  const auto type = material_type_of(source->path);
  if (!type) return framework::fail("這個檔案類型目前只提供引用，不能交給 AI 讀取");
  base::json::object result;
  switch (type->kind) {
    case MaterialKind::kInline: {
      auto bytes = read_file_limited(source->path, kInlineReadLimit);
      if (!bytes) return framework::fail(std::move(bytes.error()));
      result["info"] = std::move(info);
      result["inlineData"] = inline_data(type->mime_type, *bytes);
      break;
    }
    case MaterialKind::kText: {
      auto bytes = read_file_limited(source->path, kTextReadLimit);
      if (!bytes) return framework::fail(std::move(bytes.error()));
      // The byte-size limit is checked before the encoding, so an oversized file fails with the
      // size text even if it is also not UTF-8.
      if (!base::is_valid_utf8(*bytes)) return framework::fail("文件需使用 UTF-8 編碼");
      result["info"] = std::move(info);
      result["text"] = std::move(*bytes);
      break;
    }
    case MaterialKind::kVideo: {
      auto probe = probe_source(media, library_id, asset_id, cancel);
      if (!probe) return framework::fail(std::move(probe.error()));
      // The probe's members are copied over the entry's, so a key present in both takes the
      // probe's value.
      for (auto& member : probe->to_json()) info[member.key()] = std::move(member.value());
      if (!visual) {
        result["info"] = std::move(info);
        break;
      }
      // Where the picture is: sound can start sooner or run longer, and a
      // file's timestamps can start late.
      auto strip = sample_frames(media, source->path, probe->video_start, probe->video_end.value_or(probe->duration),
                                 library_id, asset_id, cancel);
      if (!strip) return framework::fail(std::move(strip.error()));
      auto bytes = read_file_limited(*strip, kInlineReadLimit);
      if (!bytes) return framework::fail(std::move(bytes.error()));
      // These fractions repeat the ones in frame_sample_times and must be changed together with
      // them.
      info["sampling"] = base::json::object{
          {"kind", "three_frames"},
          {"fractions", base::json::array{0.2, 0.5, 0.8}},
          {"limitation", "抽樣影格只能提供初步內容線索；不可確認連續動作、發力、流派或技術正確性。"},
      };
      result["info"] = std::move(info);
      result["inlineData"] = inline_data("image/jpeg", *bytes);
      break;
    }
  }
  return base::json::value(std::move(result));
}

}  // namespace media
