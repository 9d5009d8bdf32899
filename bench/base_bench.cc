// Throughput of the base library's hot paths: JSON reading and compact
// writing of record-like documents, SHA-256 and Base64 over 1 MiB buffers.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/basic_parser_impl.hpp>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_compact_form.h"
#include "base/sha256.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A document shaped like a store export: an array of note records with
// keys, texts (English and CJK words, paragraphs split by line feeds, the
// odd quoted word), integers, doubles, nested objects and arrays, digests,
// booleans and nulls. Deterministic, about `target` bytes long.
std::string make_document(std::size_t target) {
  // Seeding with the target size makes each document the same on every run, while the 1 MiB and 32
  // MiB documents still differ from each other.
  std::mt19937_64 random(target);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // ASCII words mixed with multi-byte UTF-8 ones, so the string paths meet both kinds of text; 24
  // entries in all.
  const char* const words[] = {"meeting", "notes", "影片", "剪輯", "draft",   "review", "budget", "會議記錄",
                               "travel",  "photo", "export", "library", "the", "and",    "of",     "schedule",
                               "client",  "team",  "照片", "project", "time", "list",   "check",  "summary"};
  const auto text = [&](int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      // Word 0 gets no separator, and every 24th word after it (24, 48, …) follows a line feed
      // instead of a space, so a 40-word body holds one line feed.
      if (i > 0) s.push_back(i % 24 == 0 ? '\n' : ' ');
      // About one word in 40 is wrapped in quotes that the writer must escape; the generator is
      // drawn once for this choice and once more for the word.
      if (random() % 40 == 0) {
        s.append("\"").append(words[random() % std::size(words)]).append("\"");
      } else {
        s.append(words[random() % std::size(words)]);
      }
    }
    return s;
  };
  base::json::array records;
  // Starts at 2 for the array's brackets; each record adds its compact length plus 1 for the
  // separating comma. The loop stops once the estimate reaches `target`, so the text ends up
  // slightly longer than asked.
  std::size_t size = 2;
  for (std::uint64_t n = 0; size < target; ++n) {
    base::json::object record;
    record["key"] = base::json::array{"account-7", "note-" + std::to_string(n)};
    record["store"] = "notes";
    record["generation"] = n * 3 + 1;
    // Millisecond timestamps beyond 32 bits, so the number paths handle wide integers.
    record["updatedAt"] = std::int64_t{1718000000000} + static_cast<std::int64_t>(n) * 997;
    record["title"] = text(4);
    record["body"] = text(40 + static_cast<int>(random() % 40));
    base::json::array tags;
    for (int i = 0, count = static_cast<int>(random() % 5); i < count; ++i) tags.emplace_back(text(1));
    record["tags"] = std::move(tags);
    record["score"] = unit(random);
    // The negative y puts minus signs into the doubles.
    record["position"] = base::json::object{{"x", unit(random) * 1920}, {"y", -unit(random) * 1080}, {"zoom", 1.5}};
    base::json::array attachments;
    for (int i = 0, count = static_cast<int>(random() % 3); i < count; ++i) {
      attachments.emplace_back(base::json::object{
          {"sha256", base::sha256_hex(std::to_string(random()))},
          {"bytes", random() % 50'000'000},
          {"type", "image/png"},
          {"duration", unit(random) * 600},
      });
    }
    record["attachments"] = std::move(attachments);
    // Every 17th record is marked deleted, starting with record 0.
    record["deleted"] = (n % 17) == 0;
    record["parent"] = nullptr;
    // Each record is serialised twice, here and in the final write, but only during setup, since
    // document() builds each size once.
    size += base::json::write_compact(record).size() + 1;
    records.emplace_back(std::move(record));
  }
  return base::json::write_compact(records);
}

// Both statics are built on the first call, whichever size it asks for, so neither document's
// build time lands in a timed loop. Any argument other than 1 selects the 32 MiB document.
const std::string& document(std::size_t mib) {
  static const std::string small = make_document(1 * kMiB);
  static const std::string large = make_document(32 * kMiB);
  return mib == 1 ? small : large;
}

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  // Seeded by the size, so the same buffer comes back on every call.
  std::mt19937_64 random(size);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  // The whole parse is timed; a failure stops the benchmark with the parser's message, and
  // DoNotOptimize keeps the result from being discarded.
  for (auto _ : state) {
    auto value = base::json::parse(text);
    if (!value) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  // Throughput counts the input text, so the read and write figures share one measure.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Each Arg is the document size in MiB, read back through state.range(0).
BENCHMARK(BM_JsonParse)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_JsonWriteCompact(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  // Parsed once, outside the timed loop, so only the writing is measured.
  const auto value = *base::json::parse(text);
  for (auto _ : state) {
    std::string out = base::json::write_compact(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonWriteCompact)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

// Anchors for the JSON figures, measured in the same run: copying the text
// (the memory bound) and Boost's reader checking it without building
// anything (the bare parse).
void BM_TextCopy(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // One allocation and one copy of the whole text: the least any reader that keeps its input can
    // cost.
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextCopy)->Arg(32)->Unit(benchmark::kMillisecond);

// A reader event handler that keeps nothing.
struct NothingBuilt {
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  // Every size limit is set to the maximum, so the reader never rejects the document for its size.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // Every handler returns true so the reader goes on; returning false would stop it at that event.
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

void BM_JsonCheckOnly(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new reader each iteration, so every pass starts from the beginning with default options.
    boost::json::basic_parser<NothingBuilt> parser(boost::json::parse_options{});
    boost::system::error_code ec;
    // more=false says the whole document is in this one buffer, so a single call reads it to the
    // end.
    parser.write_some(/*more=*/false, text.data(), text.size(), ec);
    if (ec) state.SkipWithError(ec.message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonCheckOnly)->Arg(32)->Unit(benchmark::kMillisecond);

// Recognising text already in the compact form, which the snapshot does for
// every stored record instead of reading and writing it again.
void BM_JsonCompactFormCheck(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  // Checked once before timing: the document comes from write_compact, so a failure here means the
  // check and the writer disagree.
  if (!base::json::is_compact_form(text)) state.SkipWithError("the document is not in the compact form");
  for (auto _ : state) benchmark::DoNotOptimize(base::json::is_compact_form(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonCompactFormCheck)->Arg(32)->Unit(benchmark::kMillisecond);

// What a record store round does: read the page's text, write it compactly.
void BM_JsonParseAndWriteCompact(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = base::json::parse(text);
    if (!value) state.SkipWithError(value.error().c_str());
    // Both halves sit in one timed iteration, so the figure is the full round of reading and
    // rewriting.
    std::string out = base::json::write_compact(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseAndWriteCompact)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  // A fixed 1 MiB buffer, built outside the timed loop; this benchmark takes no size argument.
  const auto bytes = random_bytes(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(base::sha256(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Sha256);

void BM_Base64Encode(benchmark::State& state) {
  const auto bytes = random_bytes(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(base::base64_encode(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Encode);

// Counted in decoded bytes (1 MiB per call; the text is 4/3 of that).
void BM_Base64Decode(benchmark::State& state) {
  // Encoded once before timing, so each iteration decodes the same text.
  const std::string text = base::base64_encode(random_bytes(kMiB));
  for (auto _ : state) benchmark::DoNotOptimize(base::base64_decode(text));
  // kMiB rather than the text's length, so this figure compares directly with the encoder's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_Base64Decode);

}  // namespace
