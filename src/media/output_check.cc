#include "media/output_check.h"

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string_view>

#include "platform/file_io.h"
#include "platform/files.h"

namespace media {
namespace {

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

bool is_whole_mp4(int fd, std::uint64_t size) {
  bool ftyp = false, moov = false, mdat = false;
  std::uint64_t offset = 0;
  while (offset < size) {
    const std::uint64_t left = size - offset;
    // Size and type, then the 64-bit size when the size is 1.
    std::array<std::uint8_t, 16> header{};
    auto read = platform::read_at(fd, offset, std::span(header).first(left < 16 ? left : 16));
    if (!read || *read < 8) return false;
    std::uint64_t box = big_endian(std::span(header).first(4));
    if (box == 1) {
      if (*read < 16) return false;
      box = big_endian(std::span(header).subspan(8, 8));
      if (box < 16) return false;
    } else if (box == 0) {
      box = left;
    } else if (box < 8) {
      return false;
    }
    if (box > left) return false;
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    ftyp = ftyp || type == "ftyp";
    moov = moov || type == "moov";
    mdat = mdat || type == "mdat";
    offset += box;
  }
  return ftyp && moov && mdat;
}

bool is_whole_jpeg(int fd, std::uint64_t size) {
  if (size < 4) return false;
  std::array<std::uint8_t, 2> start{}, end{};
  auto first = platform::read_at(fd, 0, start);
  auto last = platform::read_at(fd, size - 2, end);
  return first && *first == 2 && last && *last == 2 && start == std::array<std::uint8_t, 2>{0xFF, 0xD8} &&
         end == std::array<std::uint8_t, 2>{0xFF, 0xD9};
}

}  // namespace

bool is_whole_output(int fd, OutputFormat format) {
  auto status = platform::descriptor_status(fd);
  if (!status || status->type != platform::FileType::kRegular) return false;
  return format == OutputFormat::kMp4 ? is_whole_mp4(fd, status->size) : is_whole_jpeg(fd, status->size);
}

bool is_whole_output(const std::filesystem::path& path, OutputFormat format) {
  auto file = platform::open_regular_file(path, O_RDONLY);
  return file && is_whole_output(file->get(), format);
}

}  // namespace media
