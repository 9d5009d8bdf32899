#include "media/listing.h"

#include <fcntl.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/sha256.h"
#include "media/grants.h"
#include "media/media_harness.h"
#include "media/source.h"
#include "platform/files.h"

namespace media {
namespace {

using platform::testing::write_file;
using testing::failure_of;
using testing::MediaCommandTest;

std::vector<std::string> names_of(const base::json::object& listing) {
  std::vector<std::string> names;
  for (const auto& asset : listing.at("assets").as_array()) {
    names.emplace_back(asset.at("relativePath").as_string().c_str());
  }
  return names;
}

// prefix + n + suffix (appended in place: GCC 12 warns falsely about
// "literal" + std::string in optimised builds).
std::string numbered(std::string_view prefix, int n, std::string_view suffix) {
  std::string name(prefix);
  name.append(std::to_string(n));
  name.append(suffix);
  return name;
}

TEST(LibraryFile, ClutterAndExtensions) {
  for (const char* name : {"CLIP.MP4", "x.JSON", "a.md", "b.Webm", "c.jpeg", "d.tsv", "e.pdf", "name.with.dots.png"}) {
    EXPECT_TRUE(is_library_file(name)) << name;
  }
  for (const char* name : {"._clip.mp4", ".DS_Store", ".json", "noext", "x.gif", "x.docx", "x.mp4.", "x.m\xff"}) {
    EXPECT_FALSE(is_library_file(name)) << name;
  }
  for (const char* name : {"__MACOSX", ".Trashes", ".fseventsd", ".AppleDouble", ".Spotlight-V100",
                           ".TemporaryItems", "._"}) {
    EXPECT_TRUE(is_clutter_name(name)) << name;
  }
  EXPECT_FALSE(is_clutter_name("__macosx"));
}

class ListingTest : public MediaCommandTest {
 protected:
  std::string grant_folder(const std::filesystem::path& folder) {
    return grant(folder).at("id").as_string().c_str();
  }
};

// Entries, their order and their ids.
TEST_F(ListingTest, ListsLibraryFilesInComponentOrder) {
  const auto lib = dir_ / "lib";
  write_file(lib / "a.txt", "hello");
  write_file(lib / "a b.mp4");
  write_file(lib / "a" / "z.mp4");
  write_file(lib / "__MACOSX" / "x.mp4");
  write_file(lib / "._clip.mp4");
  write_file(lib / "notes.docx");
  std::filesystem::create_symlink(lib / "a.txt", lib / "link.txt");
  std::filesystem::create_directory_symlink(dir_.path(), lib / "linked-folder");
  const std::string id = grant_folder(lib);

  auto listing = list(id);
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"a\\z.mp4", "a b.mp4", "a.txt"}));
  EXPECT_EQ(listing.at("truncated"), base::json::value(false));
  EXPECT_EQ(listing.at("label"), base::json::value("lib"));
  const auto& entry = listing.at("assets").as_array()[2].as_object();
  const auto modified = entry.at("modified").as_uint64();
  EXPECT_GT(modified, 1'600'000'000'000u);
  EXPECT_EQ(entry.at("id"),
            base::json::value(base::sha256_hex(id + ":a.txt:5:" + std::to_string(modified))));
  EXPECT_EQ(base::json::write_compact(entry),
            R"({"id":")" + base::sha256_hex(id + ":a.txt:5:" + std::to_string(modified)) + R"(","libraryId":")" + id +
                R"(","name":"a.txt","relativePath":"a.txt","bytes":5,"modified":)" + std::to_string(modified) +
                R"(,"description":"","tags":[]})");
}

// Same files, same ids; touching one file changes only its time and id.
TEST_F(ListingTest, IdsAreStableUntilAFileChanges) {
  const auto lib = dir_ / "lib";
  write_file(lib / "one.mp4");
  write_file(lib / "two.mp4");
  const std::string id = grant_folder(lib);
  const auto first = list(id);
  EXPECT_EQ(list(id), first);

  std::filesystem::last_write_time(lib / "two.mp4",
                                   std::filesystem::last_write_time(lib / "two.mp4") + std::chrono::seconds(5));
  const auto second = list(id);
  const auto& before = first.at("assets").as_array();
  const auto& after = second.at("assets").as_array();
  EXPECT_EQ(after[0], before[0]);
  EXPECT_NE(after[1].at("id"), before[1].at("id"));
  EXPECT_EQ(after[1].at("modified").as_uint64(), before[1].at("modified").as_uint64() + 5000);
}

// The modification time is whole milliseconds since 1970, truncated, and 0
// before 1970; the id hashes it in plain decimal.
TEST_F(ListingTest, ModifiedTimeInWholeMilliseconds) {
  const auto lib = dir_ / "lib";
  write_file(lib / "clip.mp4", "abc");
  const std::string id = grant_folder(lib);
  struct Case {
    timespec time;
    std::uint64_t modified;
  } cases[] = {
      {{1'700'000'000, 123'456'789}, 1'700'000'000'123u},
      {{1, 999'999'999}, 1'999u},
      {{0, 0}, 0u},
      {{-1, 500'000'000}, 0u},
      {{-86'400, 0}, 0u},
  };
  for (const auto& c : cases) {
    const timespec times[2] = {c.time, c.time};
    ASSERT_EQ(::utimensat(AT_FDCWD, (lib / "clip.mp4").c_str(), times, 0), 0);
    const auto listing = list(id);
    const auto& entry = listing.at("assets").as_array()[0];
    EXPECT_EQ(entry.at("modified"), base::json::value(c.modified)) << c.time.tv_sec;
    EXPECT_EQ(entry.at("id"),
              base::json::value(base::sha256_hex(id + ":clip.mp4:3:" + std::to_string(c.modified))))
        << c.time.tv_sec;
  }
}

// A single-file grant lists that file against its parent folder; a file
// that is not a library type lists nothing.
TEST_F(ListingTest, SingleFileGrants) {
  write_file(dir_ / "docs" / "clip.mov");
  write_file(dir_ / "docs" / "letter.docx");
  auto clip = grant(dir_ / "docs" / "clip.mov", "file");
  EXPECT_EQ(names_of(clip), std::vector<std::string>{"clip.mov"});
  EXPECT_EQ(clip.at("label"), base::json::value("clip.mov"));

  dialogs().push_paths({(dir_ / "docs" / "letter.docx").string()});
  auto letter = call("zor_local_pick_many", {{"account", "acct"}, {"kind", "file"}});
  ASSERT_TRUE(letter);
  EXPECT_TRUE(letter->as_array()[0].at("assets").as_array().empty());
  EXPECT_EQ(letter->as_array()[0].at("truncated"), base::json::value(false));
}

// 2,000 files fill a listing; one more entry after them truncates it.
TEST_F(ListingTest, FileLimit) {
  const auto lib = dir_ / "lib";
  for (int i = 0; i < 2000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.mp4", i);
    write_file(lib / name, "");
  }
  write_file(lib / "._zzz");  // clutter does not count
  const std::string id = grant_folder(lib);
  auto full = list(id);
  EXPECT_EQ(full.at("assets").as_array().size(), 2000u);
  EXPECT_EQ(full.at("truncated"), base::json::value(false));

  // Any further entry counts, even one that would never be listed: a
  // folder, or a link that is not followed.
  std::filesystem::create_directory(lib / "zzz");
  auto over = list(id);
  EXPECT_EQ(over.at("assets").as_array().size(), 2000u);
  EXPECT_EQ(over.at("truncated"), base::json::value(true));

  std::filesystem::remove(lib / "zzz");
  std::filesystem::create_symlink(lib / "f0000.mp4", lib / "zzz.mp4");
  over = list(id);
  EXPECT_EQ(over.at("assets").as_array().size(), 2000u);
  EXPECT_EQ(over.at("truncated"), base::json::value(true));
}

// Folders down to 10 levels are read; one at 11 truncates, even empty.
TEST_F(ListingTest, DepthLimit) {
  const auto lib = dir_ / "lib";
  auto deep = lib;
  for (int level = 1; level <= 10; ++level) deep /= numbered("d", level, "");
  write_file(deep / "deep.mp4");
  const std::string id = grant_folder(lib);
  auto listing = list(id);
  EXPECT_EQ(listing.at("assets").as_array().size(), 1u);
  EXPECT_EQ(listing.at("truncated"), base::json::value(false));

  std::filesystem::create_directory(deep / "d11");
  listing = list(id);
  EXPECT_EQ(listing.at("assets").as_array().size(), 1u);
  EXPECT_EQ(listing.at("truncated"), base::json::value(true));
}

// Of a folder of 10,001 entries only 10,000 are considered.
TEST_F(ListingTest, FolderEntryLimit) {
  const auto lib = dir_ / "lib";
  for (int i = 0; i < 10000; ++i) write_file(lib / numbered("e", i, ".dat"), "");
  const std::string id = grant_folder(lib);
  EXPECT_EQ(list(id).at("truncated"), base::json::value(false));
  write_file(lib / "e10000.dat", "");
  EXPECT_EQ(list(id).at("truncated"), base::json::value(true));
}

// A name that is not valid text is listed with U+FFFD, and its id hashes
// the name's bytes, so it differs from the id of a file named by that text.
TEST_F(ListingTest, NameThatIsNotText) {
  write_file(dir_ / "lib" / "bad\xff.mp4");
  const std::string id = grant_folder(dir_ / "lib");
  const auto listing = list(id);
  const auto& entry = listing.at("assets").as_array()[0];
  EXPECT_EQ(entry.at("name"), base::json::value("bad\xef\xbf\xbd.mp4"));
  EXPECT_EQ(entry.at("relativePath"), base::json::value("bad\xef\xbf\xbd.mp4"));
  const std::string modified = std::to_string(entry.at("modified").as_uint64());
  EXPECT_EQ(entry.at("id"), base::json::value(base::sha256_hex(id + ":bad\xff.mp4:1:" + modified)));
  EXPECT_NE(entry.at("id"), base::json::value(base::sha256_hex(id + ":bad\xef\xbf\xbd.mp4:1:" + modified)));
}

// Ids of names that are text never change: a fixed library id, relative
// path, size and time give these ids, as every earlier version gave them.
TEST(AssetIds, NamesThatAreTextKeepTheirIds) {
  platform::testing::TempDir dir;
  auto media = load_account_media(dir / "account");
  ASSERT_TRUE(media) << media.error();
  const struct {
    const char* path;
    const char* relative;
    std::size_t bytes;
    timespec time;
    const char* id;
  } cases[] = {
      {"clips/a.mp4", "clips\\a.mp4", 512, {0, 0},
       "535cf18f08855db6395caa517bdf38a50575b164ce0e8a345ed6a8f3fcd395b7"},
      {"caf\xc3\xa9 \xe2\x9c\x93.txt", "caf\xc3\xa9 \xe2\x9c\x93.txt", 3, {1'700'000'000, 123'456'789},
       "dcb7cc9c5050ea80b873b8aa0c6b9ba6acdc17516328ff91498a1289387653c1"},
      {"\xf0\x9f\x8e\xac/\xe5\xbd\xb1\xe7\x89\x87.MP4", "\xf0\x9f\x8e\xac\\\xe5\xbd\xb1\xe7\x89\x87.MP4", 1,
       {1, 999'999'999}, "c1a0e9810ea24d7f3f29e5bd1309f8e2b2d9f9e7f1fb0e56af51dd94fc08a68f"},
  };
  for (const auto& c : cases) {
    const auto file = write_file(dir / "lib" / c.path, std::string(c.bytes, 'v'));
    const timespec times[2] = {c.time, c.time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  const std::string library(64, '7');
  auto listing = register_grant(*media, dir / "lib", /*file=*/false, library);
  ASSERT_TRUE(listing) << listing.error();
  const auto& assets = listing->at("assets").as_array();
  ASSERT_EQ(assets.size(), std::size(cases));
  for (const auto& c : cases) {
    const auto found = std::find_if(assets.begin(), assets.end(), [&](const base::json::value& asset) {
      return asset.at("relativePath") == base::json::value(c.relative);
    });
    ASSERT_NE(found, assets.end()) << c.relative;
    EXPECT_EQ(found->at("id"), base::json::value(c.id)) << c.relative;
  }
}

// A Linux name may hold "\": the file "a\b.txt" beside the folder "a"
// holding "b.txt" shows the same relativePath, yet each gets its own id and
// each id resolves, in the listing's index and in a fresh one, to its own
// file; so does a pair whose folder name is not text. Ordinary names keep the
// id of the "\"-joined text.
TEST(AssetIds, NamesHoldingBackslashesKeepTheirFilesApart) {
  platform::testing::TempDir dir;
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  const auto touch = [&](const std::filesystem::path& file) {
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    return file;
  };
  const struct {
    std::filesystem::path inside;
    std::filesystem::path beside;
    const char* shown;
  } pairs[] = {
      {touch(write_file(dir / "lib" / "a" / "b.txt", "inner")), touch(write_file(dir / "lib" / "a\\b.txt", "outer")),
       "a\\b.txt"},
      {touch(write_file(dir / "lib" / "\xe9" / "c.txt", "inner")),
       touch(write_file(dir / "lib" / "\xe9\\c.txt", "outer")), "\xef\xbf\xbd\\c.txt"},
  };
  const auto clip = write_file(dir / "lib" / "clips" / "a.mp4", std::string(512, 'v'));
  const timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), epoch, 0), 0);

  const auto open_media = [&] {
    auto media = load_account_media(dir / "account");
    EXPECT_TRUE(media) << media.error();
    media->grants["L"] = base::json::object{{"path", platform::canonical_path(dir / "lib")->string()},
                                             {"fileOnly", false}, {"label", "lib"}};
    return std::move(*media);
  };
  auto media = open_media();
  auto listing = list_library(media, "L");
  ASSERT_TRUE(listing) << listing.error();
  const auto& assets = listing->at("assets").as_array();
  ASSERT_EQ(assets.size(), 5u);
  const auto id_of = [&](const std::filesystem::path& file) {
    for (const auto& asset : assets) {
      const auto& indexed = media.index.at("L:" + std::string(asset.at("id").as_string()));
      if (indexed.path == file) return std::string(asset.at("id").as_string());
    }
    ADD_FAILURE() << "not listed: " << file;
    return std::string();
  };
  // SHA-256 of "L:clips\a.mp4:512:0".
  EXPECT_EQ(id_of(clip), "15b6750cb8ab59b8717cfb82072e9acb4a95a311afbd0d3140e1b5a200bd7985");

  auto fresh = open_media();
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.shown);
    const std::string inside = id_of(pair.inside);
    const std::string beside = id_of(pair.beside);
    EXPECT_NE(inside, beside);
    for (const auto& asset : assets) {
      const std::string id(asset.at("id").as_string());
      if (id == inside || id == beside) {
        EXPECT_EQ(asset.at("relativePath"), base::json::value(pair.shown));
      }
    }
    for (auto* index : {&media, &fresh}) {
      for (const auto& [id, file] : {std::pair{inside, pair.inside}, std::pair{beside, pair.beside}}) {
        auto source = resolve_source(*index, "L", id);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ(source->path, file);
        EXPECT_EQ(platform::read_file(source->path).value_or(""), file == pair.inside ? "inner" : "outer");
      }
    }
  }
}

// A moved library is offline; a library whose path now leads elsewhere
// through a link has changed place. On this case-sensitive file system a
// change of letter case is a different name, so that library is offline too.
TEST_F(ListingTest, MovedRenamedOrRelinkedLibrary) {
  write_file(dir_ / "Lib" / "a.mp4");
  const std::string id = grant_folder(dir_ / "Lib");
  std::filesystem::rename(dir_ / "Lib", dir_ / "lib");
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "acct"}, {"libraryId", id}})),
            "素材庫離線或已移動，請重新連結");
  std::filesystem::create_directory_symlink(dir_ / "lib", dir_ / "Lib");
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "acct"}, {"libraryId", id}})),
            "素材庫位置變更，請重新授權");
}

TEST_F(ListingTest, UnknownOrDamagedGrant) {
  platform::testing::write_file(media_dir() / "grants.json", R"({"nopath":{"label":"x"},"nolabel":{"path":")" +
                                                                 dir_.path().string() + R"("}})");
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "acct"}, {"libraryId", "missing"}})),
            "此裝置未授權這個素材庫，請重新選擇資料夾");
  EXPECT_EQ(failure_of(call("zor_media_list", {{"account", "acct"}, {"libraryId", "nopath"}})), "素材庫授權損壞");
  EXPECT_EQ(list("nolabel").at("label"), base::json::value(nullptr));
}

// Only regular files are listed: a named pipe or a socket with a library
// extension is skipped like a link, in the walk and as a single-file grant.
TEST_F(ListingTest, OnlyRegularFilesAreListed) {
  const auto lib = dir_ / "lib";
  write_file(lib / "a.mp4");
  platform::testing::make_fifo(lib / "pipe.mp4");
  const platform::testing::BoundSocket socket(lib / "socket.mp4");
  write_file(lib / "sub" / "b.mov");
  platform::testing::make_fifo(lib / "sub" / "pipe.json");
  EXPECT_EQ(names_of(grant(lib)), (std::vector<std::string>{"a.mp4", "sub\\b.mov"}));

  write_file(dir_ / "single" / "clip.mp4");
  const std::string single = grant(dir_ / "single" / "clip.mp4", "file").at("id").as_string().c_str();
  std::filesystem::remove(dir_ / "single" / "clip.mp4");
  platform::testing::make_fifo(dir_ / "single" / "clip.mp4");
  auto listing = call_promptly("zor_media_list", {{"account", "acct"}, {"libraryId", single}});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->at("assets").as_array().empty());
}

}  // namespace
}  // namespace media
