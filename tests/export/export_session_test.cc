// The export slot's operations on real folders, without the commands.
#include "export/export_session.h"

#include <fstream>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "export/export_test_support.h"

namespace exports {
namespace {

using testing::TempDir;
using testing::digest_of;
using testing::pattern_bytes;
using testing::read_file;

// Each test gets a fresh folder and an empty ExportRecord; the functions under test keep the
// slot's state in that record's reservation and session.
class ExportSessionTest : public ::testing::Test {
 protected:
  // Reserves `total` bytes and opens a session onto `destination`.
  std::string Open(std::uint64_t total, const std::string& destination = "out.bin") {
    auto id = reserve_export(record_, total);
    EXPECT_TRUE(id.has_value());
    // Opening turns the reservation into a session: afterwards record_.session is set and
    // record_.reservation is empty, as tests below check.
    EXPECT_TRUE(open_export_session(record_, *id, dir_ / destination).has_value());
    return *id;
  }

  std::expected<std::uint64_t, ExportError> Append(const std::string& id, std::uint64_t offset,
                                                   const std::vector<std::uint8_t>& chunk) {
    // Always sends the correct lower-case digest of the chunk, so it reaches the offset and size
    // checks; tests of the digest checks call append_export_chunk directly.
    return append_export_chunk(record_, id, offset, chunk, digest_of(chunk));
  }

  std::filesystem::path TempPath(const std::string& id) const { return dir_ / (".zor-export-" + id + ".tmp"); }

  TempDir dir_;
  ExportRecord record_;
};

// Suggested names are measured in UTF-8 bytes; only what breaks a path or
// is a control character is refused here.
TEST(ExportName, AcceptsAndRefuses) {
  std::string three_byte_80;
  // Eighty three-byte characters make 240 bytes, the same byte count as the 240 letters below; one
  // more makes 243 bytes and is refused, so the limit counts bytes, not characters.
  for (int i = 0; i < 80; ++i) three_byte_80 += "\xE4\xB8\xAD";  // U+4E2D
  // The cases sit on either side of each edge: 240 against 241 bytes, U+009F against U+00A0, "."
  // and ".." against "...", and '/', ':' and '\' refused while '*', '?', '<' and '>' pass; the NUL
  // case is built with an explicit length so its embedded NUL stays in the string.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false},
      {std::string(240, 'a'), true},
      {std::string(241, 'a'), false},
      {three_byte_80, true},
      {three_byte_80 + "\xE4\xB8\xAD", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a\xC2\x85" "b", false},  // U+0085
      {"a\xC2\x9F", false},      // U+009F, last of the C1 controls
      {"a\xC2\xA0", true},       // U+00A0, just past them
      {"a\x7F", false},
      {"tab\there", false},
      {std::string("nul\0x", 5), false},
      {"a/b", false},
      {"a:b", false},
      {"a\\b", false},
      {"a*b?.txt", true},
      {"report <final>.pdf", true},
  };
  for (const auto& c : cases) {
    auto result = is_valid_export_name(c.name);
    EXPECT_EQ(result.has_value(), c.valid) << "name: " << c.name;
    if (result) {
      EXPECT_EQ(*result, c.name);
    } else {
      EXPECT_EQ(result.error(), ExportError::kInvalidFilename);
    }
  }
}

TEST_F(ExportSessionTest, ReserveLimitsAndBusySlot) {
  // A reservation of exactly kMaxExportTotal succeeds, so the limit is inclusive, and the slot is
  // now taken.
  auto first = reserve_export(record_, kMaxExportTotal);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(base::is_uuid_v4(*first));
  // The size is judged before the slot, so an oversized export says so even while busy.
  EXPECT_EQ(reserve_export(record_, kMaxExportTotal + 1).error(), ExportError::kExportTooLarge);
  // A valid size while a reservation is held answers kExportBusy: the record holds one export at a
  // time.
  EXPECT_EQ(reserve_export(record_, 1).error(), ExportError::kExportBusy);

  ASSERT_TRUE(open_export_session(record_, *first, dir_ / "a.bin").has_value());
  EXPECT_EQ(reserve_export(record_, 1).error(), ExportError::kExportBusy);
  EXPECT_EQ(record_.session->export_id, *first);
  EXPECT_FALSE(record_.reservation.has_value());
}

TEST_F(ExportSessionTest, OpenCreatesTheTemporaryFileBesideTheDestination) {
  const std::string id = Open(3, "report.pdf");
  ASSERT_TRUE(record_.session.has_value());
  EXPECT_FALSE(record_.reservation.has_value());
  EXPECT_EQ(record_.session->temp_path(), TempPath(id));
  EXPECT_EQ(dir_.names(), std::vector<std::string>{".zor-export-" + id + ".tmp"});
  EXPECT_EQ(record_.session->declared_total, 3u);
  EXPECT_EQ(record_.session->bytes_written, 0u);
}

TEST_F(ExportSessionTest, OpenFailuresKeepTheReservation) {
  auto id = reserve_export(record_, 10);
  ASSERT_TRUE(id.has_value());
  // An id other than the reservation's is refused with kInvalidExport and leaves the reservation
  // in place for the opens below.
  EXPECT_EQ(open_export_session(record_, "other", dir_ / "a.bin").error(), ExportError::kInvalidExport);

  // A file already at the temporary name is never written over.
  testing::write_file(TempPath(*id), "theirs");
  // Each destination fails for its own reason, all with kExportFailed; after each the reservation
  // survives and no session exists, so another destination can be tried.
  const std::filesystem::path failing[] = {
      dir_ / "a.bin",                   // the temporary name is taken
      "a.bin",                          // no folder to put it in
      dir_ / "missing" / "a.bin",       // the folder does not exist
  };
  for (const auto& destination : failing) {
    EXPECT_EQ(open_export_session(record_, *id, destination).error(), ExportError::kExportFailed) << destination;
    ASSERT_TRUE(record_.reservation.has_value());
    EXPECT_FALSE(record_.session.has_value());
  }
  // The file found at the temporary name was neither truncated nor removed by the failed opens.
  EXPECT_EQ(read_file(TempPath(*id)), "theirs");
}

// The checks run in a fixed order; the first that fails is the answer and
// leaves the session unchanged.
TEST_F(ExportSessionTest, AppendChecksInOrder) {
  const std::string id = Open(10);
  const auto four = pattern_bytes(4);
  // Same bytes and length with only the letter case changed: it passes the format check yet fails
  // the comparison, so the digest must be lower-case hex.
  std::string upper = digest_of(four);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Read top to bottom the table gives the order: the id first, even with an empty chunk; then
  // chunk size and digest format (kInvalidChunk); then the digest against the bytes, before the
  // offset; last the offset and the total of 10, which 11 bytes at 0 would pass.
  const struct {
    const char* what;
    std::string id;
    std::uint64_t offset;
    std::vector<std::uint8_t> chunk;
    std::string digest;
    ExportError expected;
  } cases[] = {
      {"unknown id before the chunk", "nope", 0, {}, "", ExportError::kInvalidExport},
      {"empty chunk", id, 0, {}, digest_of({}), ExportError::kInvalidChunk},
      {"short digest", id, 0, four, digest_of(four).substr(1), ExportError::kInvalidChunk},
      {"upper-case digest", id, 0, four, upper, ExportError::kExportIntegrity},
      {"digest before offset", id, 5, four, digest_of(pattern_bytes(4, 9)), ExportError::kExportIntegrity},
      {"offset ahead", id, 1, four, digest_of(four), ExportError::kInvalidOffset},
      {"past the declared total", id, 0, pattern_bytes(11), digest_of(pattern_bytes(11)),
       ExportError::kInvalidOffset},
  };
  for (const auto& c : cases) {
    auto result = append_export_chunk(record_, c.id, c.offset, c.chunk, c.digest);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
    EXPECT_EQ(record_.session->bytes_written, 0u) << c.what;
    EXPECT_FALSE(record_.session->last_chunk.has_value()) << c.what;
  }
  EXPECT_EQ(std::filesystem::file_size(TempPath(id)), 0u);
}

// Chunks refused at any check leave no trace in the running digest, which
// the finish compares with the file: a refused chunk that had been counted
// would make the finish answer "export_integrity".
TEST_F(ExportSessionTest, RefusedChunksNeverReachTheRunningDigest) {
  // Three chunks of 5, 7 and 4 bytes with different seeds, so the declared total is 16 and no
  // chunk equals another.
  const auto a = pattern_bytes(5, 1), b = pattern_bytes(7, 2), c = pattern_bytes(4, 3);
  const std::string total_text = testing::as_text(a) + testing::as_text(b) + testing::as_text(c);
  const std::string id = Open(total_text.size(), "out.bin");
  // The digest of five other bytes: well-formed lower-case hex of the right length, so only the
  // comparison with a's bytes refuses it.
  const std::string wrong = digest_of(pattern_bytes(5, 9));
  std::string upper = digest_of(b);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Traced: a at 0 answers 5, and again 5 when resent; at 5 an upper-case digest or other bytes
  // are refused, offset 6 is ahead, b answers 12; five bytes at 12 would end at 17, past 16; c at
  // 12 answers 16.
  const struct {
    const char* what;
    std::uint64_t offset;
    std::vector<std::uint8_t> chunk;
    std::string digest;
    std::expected<std::uint64_t, ExportError> answer;
  } steps[] = {
      {"wrong digest in place", 0, a, wrong, std::unexpected(ExportError::kExportIntegrity)},
      {"first chunk", 0, a, digest_of(a), 5},
      {"repeat of the last chunk", 0, a, digest_of(a), 5},
      {"upper-case digest in place", 5, b, upper, std::unexpected(ExportError::kExportIntegrity)},
      {"in place, other bytes than the digest", 5, pattern_bytes(7, 4), digest_of(b),
       std::unexpected(ExportError::kExportIntegrity)},
      {"ahead of what was written", 6, b, digest_of(b), std::unexpected(ExportError::kInvalidOffset)},
      {"second chunk", 5, b, digest_of(b), 12},
      {"past the declared total", 12, pattern_bytes(5, 3), digest_of(pattern_bytes(5, 3)),
       std::unexpected(ExportError::kInvalidOffset)},
      {"last chunk", 12, c, digest_of(c), 16},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(append_export_chunk(record_, id, step.offset, step.chunk, step.digest), step.answer) << step.what;
  }
  auto saved = finish_export_session(record_, id);
  ASSERT_TRUE(saved.has_value()) << export_error_code(saved.error());
  EXPECT_EQ(saved->sha256, base::sha256_hex(total_text));
  EXPECT_EQ(read_file(dir_ / "out.bin"), total_text);
}

// Many chunks in a row, each digest computed beside the running one: the
// saved file and its digest are those of every chunk in order.
TEST_F(ExportSessionTest, ManyChunksAddUpToTheWholeFile) {
  std::string whole;
  std::vector<std::vector<std::uint8_t>> chunks;
  for (int i = 0; i < 64; ++i) {
    // Sizes start at 1 and grow by 977 a chunk up to 61552 (the modulo never wraps here), each
    // seeded by its index, 1969696 bytes in all.
    chunks.push_back(pattern_bytes(1 + (i * 977) % 70'000, static_cast<std::uint8_t>(i)));
    whole += testing::as_text(chunks.back());
  }
  const std::string id = Open(whole.size());
  std::uint64_t offset = 0;
  for (const auto& chunk : chunks) {
    // Each accepted append answers the running total, which is the next chunk's offset; value()
    // throws if an append is refused.
    ASSERT_EQ(Append(id, offset, chunk).value(), offset + chunk.size());
    offset += chunk.size();
  }
  auto saved = finish_export_session(record_, id);
  ASSERT_TRUE(saved.has_value()) << export_error_code(saved.error());
  EXPECT_EQ(saved->sha256, base::sha256_hex(whole));
  EXPECT_EQ(read_file(dir_ / "out.bin"), whole);
}

TEST_F(ExportSessionTest, ChunkSizeBounds) {
  const std::string id = Open(3 * kMaxChunkSize);
  // One byte over the limit is refused as kInvalidChunk and writes nothing, since a full-size
  // chunk at offset 0 is then accepted.
  EXPECT_EQ(Append(id, 0, pattern_bytes(kMaxChunkSize + 1)).error(), ExportError::kInvalidChunk);
  EXPECT_EQ(Append(id, 0, pattern_bytes(kMaxChunkSize)).value(), kMaxChunkSize);
  EXPECT_EQ(Append(id, kMaxChunkSize, pattern_bytes(1)).value(), kMaxChunkSize + 1);
}

// A resent last chunk (its answer was lost) is acknowledged without being
// written twice; an older chunk is out of place.
TEST_F(ExportSessionTest, RepeatOfLastChunkOnly) {
  const std::string id = Open(12);
  const auto a = pattern_bytes(4, 1), b = pattern_bytes(4, 2);
  ASSERT_EQ(Append(id, 0, a).value(), 4u);
  ASSERT_EQ(Append(id, 4, b).value(), 8u);
  // b resent at 4 answers 8 again; the file size check below shows it was not written twice.
  EXPECT_EQ(Append(id, 4, b).value(), 8u);
  // Only the latest chunk counts as a repeat; a, at 0, is behind what was written and is refused.
  EXPECT_EQ(Append(id, 0, a).error(), ExportError::kInvalidOffset);
  // Same place and length, other bytes: not a repeat.
  EXPECT_EQ(Append(id, 4, pattern_bytes(4, 3)).error(), ExportError::kInvalidOffset);
  EXPECT_EQ(std::filesystem::file_size(TempPath(id)), 8u);
  EXPECT_EQ(read_file(TempPath(id)), testing::as_text(a) + testing::as_text(b));
}

TEST_F(ExportSessionTest, FinishSavesVerifiedFile) {
  const std::string id = Open(9, "song.mp3");
  const auto a = pattern_bytes(5, 1), b = pattern_bytes(4, 2);
  ASSERT_TRUE(Append(id, 0, a).has_value());
  ASSERT_TRUE(Append(id, 5, b).has_value());
  auto saved = finish_export_session(record_, id);
  ASSERT_TRUE(saved.has_value());
  const std::string content = testing::as_text(a) + testing::as_text(b);
  EXPECT_EQ(saved->bytes, 9u);
  EXPECT_EQ(saved->sha256, base::sha256_hex(content));
  EXPECT_EQ(read_file(dir_ / "song.mp3"), content);
  // The temporary file is gone after the rename; only the destination remains in the folder.
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"song.mp3"});
  EXPECT_FALSE(record_.session.has_value());
  EXPECT_FALSE(record_.reservation.has_value());
}

TEST_F(ExportSessionTest, ZeroByteExport) {
  const std::string id = Open(0, "empty.txt");
  // With a declared total of 0 even one byte at offset 0 ends past it, so no chunk can be
  // appended; the finish still succeeds with nothing written.
  EXPECT_EQ(Append(id, 0, pattern_bytes(1)).error(), ExportError::kInvalidOffset);
  auto saved = finish_export_session(record_, id);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->bytes, 0u);
  EXPECT_EQ(saved->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "empty.txt"), 0u);
}

// An existing file keeps its content through the whole export and is
// replaced only by the final rename.
TEST_F(ExportSessionTest, ExistingDestinationReplacedOnlyAtTheEnd) {
  testing::write_file(dir_ / "doc.txt", "old content");
  const std::string id = Open(6, "doc.txt");
  ASSERT_TRUE(Append(id, 0, pattern_bytes(6)).has_value());
  // All six bytes are written and the destination still holds its old text: chunks go only to the
  // temporary file.
  EXPECT_EQ(read_file(dir_ / "doc.txt"), "old content");
  ASSERT_TRUE(finish_export_session(record_, id).has_value());
  EXPECT_EQ(read_file(dir_ / "doc.txt"), testing::as_text(pattern_bytes(6)));
}

// Another program changes the temporary file before the finish: the re-read
// catches it, the destination keeps its old content and nothing is left.
TEST_F(ExportSessionTest, TemporaryFileAlteredBeforeFinish) {
  const struct {
    const char* what;
    // in|out without trunc keeps the eight bytes and overwrites the first with "X", same size but
    // other content; app adds five bytes, making 13 where 8 were declared.
    std::ios::openmode mode;
    std::string write;
  } tamperings[] = {
      {"a byte changed", std::ios::in | std::ios::out | std::ios::binary, "X"},
      {"bytes added", std::ios::app | std::ios::binary, "extra"},
  };
  for (const auto& t : tamperings) {
    // Each round reseeds the destination and opens a fresh export, which works because the failed
    // finish ended the previous session.
    testing::write_file(dir_ / "doc.txt", "old content");
    const std::string id = Open(8, "doc.txt");
    ASSERT_TRUE(Append(id, 0, pattern_bytes(8)).has_value());
    {
      std::fstream tamper(TempPath(id), t.mode);
      tamper << t.write;
    }
    EXPECT_EQ(finish_export_session(record_, id).error(), ExportError::kExportIntegrity) << t.what;
    EXPECT_EQ(read_file(dir_ / "doc.txt"), "old content") << t.what;
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"doc.txt"}) << t.what;
    EXPECT_FALSE(record_.session.has_value());
  }
}

// Every finish that finds the session ends it and deletes its file.
TEST_F(ExportSessionTest, FailedFinishesEndTheSession) {
  {
    const std::string id = Open(8);
    ASSERT_TRUE(Append(id, 0, pattern_bytes(4)).has_value());
    // Four of the eight declared bytes were written, so the finish refuses with kExportIncomplete.
    EXPECT_EQ(finish_export_session(record_, id).error(), ExportError::kExportIncomplete);
    // The failed finish ended the session, so even the chunk that would complete it is refused as
    // an unknown export.
    EXPECT_EQ(Append(id, 4, pattern_bytes(4)).error(), ExportError::kInvalidExport);
    EXPECT_TRUE(dir_.names().empty());
  }
  {
    // The rename cannot replace a folder.
    std::filesystem::create_directory(dir_ / "taken");
    // Opening succeeds although the destination is a folder, since only the temporary file beside
    // it is created; the failure waits for the finish.
    const std::string id = Open(4, "taken");
    ASSERT_TRUE(Append(id, 0, pattern_bytes(4)).has_value());
    EXPECT_EQ(finish_export_session(record_, id).error(), ExportError::kExportFailed);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken"));
    EXPECT_FALSE(record_.session.has_value());
  }
}

TEST_F(ExportSessionTest, UnknownIdLeavesTheSessionAlone) {
  const std::string id = Open(4);
  ASSERT_TRUE(Append(id, 0, pattern_bytes(2)).has_value());
  EXPECT_EQ(finish_export_session(record_, "other").error(), ExportError::kInvalidExport);
  EXPECT_EQ(abort_export(record_, "other").error(), ExportError::kInvalidExport);
  ASSERT_TRUE(record_.session.has_value());
  EXPECT_EQ(record_.session->bytes_written, 2u);
  EXPECT_TRUE(std::filesystem::exists(TempPath(id)));
}

TEST_F(ExportSessionTest, AbortAndResetLeaveTheSlotIdle) {
  auto reserved = reserve_export(record_, 4);
  ASSERT_TRUE(reserved.has_value());
  EXPECT_TRUE(abort_export(record_, *reserved).has_value());
  EXPECT_FALSE(record_.reservation.has_value());
  EXPECT_EQ(abort_export(record_, *reserved).error(), ExportError::kInvalidExport);

  const std::string id = Open(4);
  EXPECT_TRUE(abort_export(record_, id).has_value());
  EXPECT_FALSE(record_.session.has_value());
  EXPECT_TRUE(dir_.names().empty());

  // The id is not kept: reset_export takes none and clears whatever the slot holds, session or
  // reservation.
  Open(4);
  reset_export(record_);
  EXPECT_FALSE(record_.session.has_value());
  EXPECT_TRUE(dir_.names().empty());
  ASSERT_TRUE(reserve_export(record_, 4).has_value());
  reset_export(record_);
  EXPECT_FALSE(record_.reservation.has_value());
}

}  // namespace
}  // namespace exports
