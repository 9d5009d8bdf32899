// Readers that turn what a fresh process finds in the work folder into text,
// so that a state can be compared with the one before and the one after an
// operation. Anything found damaged reads "DAMAGED …".
#pragma once

#include <filesystem>
#include <string>

namespace faults {

inline constexpr std::string_view kDamaged = "DAMAGED";

// Every row of the record store's tables, in key order.
[[nodiscard]] std::string store_rows(const std::filesystem::path& database);

// The stored contents of the asset folder: each content registered in the
// store, verified against its name; any content at a final name that does
// not hash to its name is damaged. Files of other names are ignored.
[[nodiscard]] std::string asset_contents(const std::filesystem::path& database, const std::filesystem::path& assets);

// True when the file's top-level MP4 boxes tile it exactly and include
// ftyp, moov and mdat.
[[nodiscard]] bool whole_mp4(const std::filesystem::path& path);

// `path` as "absent", "whole", "same as <name>" when it holds exactly the
// bytes of `original`, else damaged.
[[nodiscard]] std::string video_file(const std::filesystem::path& path, const std::filesystem::path& original = {});

// True when the file starts with a JPEG's SOI marker and ends with its EOI.
[[nodiscard]] bool whole_jpeg(const std::filesystem::path& path);

// Every finished output under `folder` (a video ".mp4" as video_file()
// reads it, a frame strip ".jpg" whole or damaged), never the partial files
// (".partial.mp4", ".partial.jpg") of a render still running.
[[nodiscard]] std::string finished_outputs(const std::filesystem::path& folder);

[[nodiscard]] std::string file_bytes(const std::filesystem::path& path);

}  // namespace faults
