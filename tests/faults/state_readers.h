// Readers that turn what a fresh process finds in the work folder into text,
// so that a state can be compared with the one before and the one after an
// operation. Anything found damaged reads "DAMAGED …".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace faults {

inline constexpr std::string_view kDamaged = "DAMAGED";

// Every row of the record store's tables, in key order.
[[nodiscard]] std::string store_rows(const std::filesystem::path& database);

// The stored contents of the asset folder: each content registered in the
// store, verified against its name; any content at a final name that does
// not hash to its name is damaged. Files of other names are ignored.
[[nodiscard]] std::string asset_contents(const std::filesystem::path& database, const std::filesystem::path& assets);

// What a delivered video or picture must decode to: `frames` frames, give
// or take `slack` (a render may round its last frame either way).
struct Expected {
  long frames = 0;
  long slack = 0;
};

// Decoding is the judge of a delivered video: as its user will, real
// ffprobe decodes it. Its verdicts are kept here by the content's hash, so
// that bytes met again in a later step are not decoded again.
void keep_verdicts_in(const std::filesystem::path& folder);

// `path` as "absent", "same as <name>" when it holds exactly the bytes of
// `original`, "plays" when it decodes without an error into the expected
// number of frames, else damaged.
[[nodiscard]] std::string video_file(const std::filesystem::path& path, Expected expected,
                                     const std::filesystem::path& original = {});

// Every finished output under `folder` (a video ".mp4" as video_file()
// reads it, a frame strip ".jpg" as one picture that decodes), never the
// partial files (".partial.mp4", ".partial.jpg") of a render still running.
[[nodiscard]] std::string finished_outputs(const std::filesystem::path& folder, Expected video);

[[nodiscard]] std::string file_bytes(const std::filesystem::path& path);

}  // namespace faults
