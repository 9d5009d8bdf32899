#include "media/local_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "media/media_harness.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace media {
namespace {

using platform::testing::TempDir;
using platform::testing::write_file;
using platform::testing::write_script;

// Every refused extension, in any letter case; bundles at any depth.
TEST(IsSafeLocalPath, RefusesProgramsScriptsShortcutsAndBundles) {
  const char* refused[] = {
      "x.js",      "x.sh",          "Setup.EXE",      "x.com",        "x.msi",     "x.msp",  "run.Bat",
      "x.cmd",     "x.PS1",         "x.vbs",          "x.vbe",        "x.jse",     "x.wsf",  "x.wsh",
      "x.scr",     "link.lnk",      "x.url",          "x.reg",        "x.hta",     "x.cpl",  "x.jar",
      "x.zsh",     "x.pkg",         "x.bash",         "x.scpt",       "x.command", "a.appref-ms",
      "x.application", "x.applescript", "/home/u/Tools.App/doc.pdf", "/a/b.workflow/c/d.txt",
      "/a/Thing.APP", "/a/dir.exe",  "/a/b.sh/",       "/a/x.app/.",  "/a/.app",
  };
  for (const char* path : refused) EXPECT_FALSE(is_safe_local_path(path)) << path;
}

// The Linux counterparts: desktop launchers, self-running programs,
// package installers and scripts.
TEST(IsSafeLocalPath, RefusesLinuxLaunchersInstallersAndScripts) {
  const char* refused[] = {
      "/a/App.desktop", "/a/Tool.AppImage", "/a/x.deb",  "/a/x.rpm", "/a/x.flatpak", "/a/x.flatpakref",
      "/a/x.snap",      "/a/setup.run",     "/a/x.BIN",  "/a/x.sh",  "/a/x.bash",    "/a/x.csh",
      "/a/x.fish",      "/a/x.ksh",         "/a/x.py",   "/a/x.pl",  "/a/x.rb",      "/a/x.Desktop/",
  };
  for (const char* path : refused) EXPECT_FALSE(is_safe_local_path(path)) << path;
  for (const char* path : {"/a/x.desktop.txt", "/a/.desktop", "/a/x.pyc", "/a/x.run.pdf"}) {
    EXPECT_TRUE(is_safe_local_path(path)) << path;
  }
}

TEST(IsSafeLocalPath, AcceptsDocumentsFoldersAndNamesWithoutExtension) {
  const char* accepted[] = {
      "/a/report.pdf", "/a/clip.mp4", "/a/folder", "/a/name.", ".bash",  "/h/.bashrc", "/a/b.ms",
      "/a/app",        "/a/x.apps",   "/a/..",    "/",      "",           "/a/x.js.txt",
      "/a/x.\xff\xfe", "/a/b.workflows/c",
  };
  for (const char* path : accepted) EXPECT_TRUE(is_safe_local_path(path)) << path;
}

// Names are read as Windows keeps them: trailing spaces and dots dropped,
// so the type is the one the name then ends in.
TEST(IsSafeLocalPath, ReadsNamesWithoutTrailingSpacesAndDots) {
  for (const char* path : {"/a/g.sh ", "/a/h.desktop.", "/a/x.SH. . ", "/a/Setup.exe...", "/a/x.py  ",
                           "/a/Tools.app /doc.pdf", "/a/Thing.APP."}) {
    EXPECT_FALSE(is_safe_local_path(path)) << path;
  }
  for (const char* path : {"/a/notes.txt ", "/a/report.pdf. ", "/a/name. . ", "/a/. .", "/a/sh ", "/a/x.sh x"}) {
    EXPECT_TRUE(is_safe_local_path(path)) << path;
  }
}

class LocalOpenTest : public ::testing::Test {
 protected:
  // An opener that records its arguments and ends with `code`.
  std::filesystem::path opener(int code) {
    return write_script(dir_ / "bin" / "opener",
                        "printf '%s\\n' \"$#\" \"$@\" > '" + (dir_ / "opened").string() + "'\nexit " +
                            std::to_string(code));
  }
  std::expected<void, std::string> open(const std::filesystem::path& path, int code = 0) {
    return open_local_path(path, opener(code), std::chrono::seconds(10));
  }

  // A real file made for one case, and whether opening it must be refused.
  struct FileCase {
    const char* name;
    std::string content;
    unsigned mode;
    bool refused;
  };
  // Refused: "local_open_unsafe_type" and the opener never ran; accepted:
  // the opener ran with the file's path.
  void expect_outcomes(std::initializer_list<FileCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("\"") + c.name + "\"");
      const auto path = write_file(dir_ / "files" / c.name, c.content);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      std::filesystem::remove(dir_ / "opened");
      auto opened = open(path);
      if (c.refused) {
        EXPECT_EQ(opened ? std::string("<opened>") : opened.error(), "local_open_unsafe_type");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "opened"));
      } else {
        EXPECT_TRUE(opened) << opened.error();
        if (opened) {
          EXPECT_EQ(platform::testing::read_text(dir_ / "opened"), "1\n" + path.string() + "\n");
        }
      }
      std::filesystem::remove(path);
    }
  }

  TempDir dir_;
};

// The canonical path is the opener's one argument.
TEST_F(LocalOpenTest, OpensTheCanonicalPathWithOneArgument) {
  write_file(dir_ / "docs" / "a b.pdf");
  ASSERT_TRUE(open(dir_ / "docs" / ".." / "docs" / "a b.pdf"));
  EXPECT_EQ(platform::testing::read_text(dir_ / "opened"), "1\n" + (dir_ / "docs" / "a b.pdf").string() + "\n");
  ASSERT_TRUE(open(dir_ / "docs"));
}

TEST_F(LocalOpenTest, AnswersTheFourCodes) {
  write_file(dir_ / "doc.txt");
  write_file(dir_ / "tool.cmd");
  std::filesystem::create_symlink(dir_ / "tool.cmd", dir_ / "notes.txt");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(open(dir_ / "missing.exe").error(), "local_open_unsafe_type");  // the text check comes first
  EXPECT_EQ(open(dir_ / "missing.txt").error(), "local_path_missing");
  EXPECT_EQ(open(dir_ / "notes.txt").error(), "local_open_unsafe_type");
  EXPECT_EQ(open(dir_ / "pipe").error(), "invalid_local_path");
  EXPECT_EQ(open(dir_ / "doc.txt", 1).error(), "local_open_failed");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "opened.never"));
}

// A file with an execute bit whose name carries no type would be run by a
// desktop rather than shown: refused like the program types, whichever bit
// is set; the same file without the bit, or with a document's extension,
// opens.
TEST_F(LocalOpenTest, RefusesExecutableFilesWithoutExtension) {
  const struct {
    const char* name;
    unsigned mode;
    bool refused;
  } cases[] = {
      {"tool", 0755, true},     {"tool", 0744, true},       {"tool", 0701, true},  {"tool.", 0700, true},
      {"tool.\xff", 0700, true}, {"tool", 0644, false},      {"notes.txt", 0755, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode));
    const auto path = write_file(dir_ / "files" / c.name);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    auto opened = open(path);
    if (c.refused) {
      EXPECT_EQ(opened.error(), "local_open_unsafe_type");
    } else {
      EXPECT_TRUE(opened);
    }
    std::filesystem::remove(path);
  }
  // Reached through a link named like a document, too; a folder is never a program.
  write_script(dir_ / "bin" / "run-me", "exit 0");
  std::filesystem::create_symlink(dir_ / "bin" / "run-me", dir_ / "manual.pdf");
  EXPECT_EQ(open(dir_ / "manual.pdf").error(), "local_open_unsafe_type");
  EXPECT_TRUE(open(dir_ / "bin"));
}

// Real files a desktop would run: names whose type shows once trailing
// spaces and dots are dropped, and files with an execute bit that start
// with an ELF header or a "#!" line whatever their name. Documents that
// merely carry an execute bit still reach the opener.
TEST_F(LocalOpenTest, RefusesProgramsByTrimmedNameAndFirstBytes) {
  const auto elf = platform::read_file("/bin/true", 64);
  ASSERT_TRUE(elf);
  ASSERT_TRUE(elf->starts_with("\x7f" "ELF"));
  expect_outcomes({
      {"g.sh ", "#!/bin/sh\necho hi\n", 0755, true},
      {"h.desktop.", "[Desktop Entry]\nType=Application\nExec=true\n", 0644, true},
      {"x.SH. . ", "echo hi\n", 0644, true},
      {"n.foo", *elf, 0755, true},
      {"n.pdf", *elf, 0711, true},
      {"s.txt", "#!/bin/sh\necho hi\n", 0755, true},
      {"doc.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", 0755, false},
      {"notes.txt", "Notes from the stick.\n", 0777, false},
      {"short.txt", "#", 0755, false},
      {"empty.txt", "", 0755, false},
      {"n.bin.txt", *elf, 0644, false},
      {"notes.txt. ", "Notes.\n", 0644, false},
  });
  // A document's name does not hide the program a link leads to.
  const auto program = write_file(dir_ / "bin" / "tool.dat", *elf);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  std::filesystem::create_symlink(program, dir_ / "guide.txt");
  const auto linked = open(dir_ / "guide.txt");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "local_open_unsafe_type");
}

// A tiny Debian package, built with dpkg-deb where it is installed, else
// the archive's opening bytes, which the desktop reads alike.
std::string debian_package(const std::filesystem::path& work) {
  write_file(work / "DEBIAN" / "control",
             "Package: tiny\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@example.com>\nDescription: tiny\n");
  const std::string command = "dpkg-deb --root-owner-group -Zgzip --build '" + work.string() + "' '" +
                              (work / "tiny.deb").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) return platform::testing::read_text(work / "tiny.deb");
  return "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
}

// What the desktop would run, launch or install, by the type it reads from
// the name or, when the name says nothing certain, from the first bytes:
// refused before the opener runs, with or without an execute bit and
// whatever the extension list says. Documents, pictures, videos, data and
// plain text, with or without a type in their names, reach the opener.
TEST_F(LocalOpenTest, RefusesWhatTheDesktopWouldRunByItsContentType) {
  const auto elf = platform::read_file("/bin/true");
  ASSERT_TRUE(elf);
  const std::string deb = debian_package(dir_ / "deb");
  const std::string script = "#!/bin/sh\necho hi\n";
  const std::string launcher = "[Desktop Entry]\nType=Application\nName=x\nExec=true\n";
  const std::string flatpak_ref = "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.com/repo/\n";
  const std::string flatpak_repo = "[Flatpak Repo]\nTitle=Example\nUrl=https://example.com/repo/\n";
  const std::string jnlp = "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\" codebase=\"https://example.com\"></jnlp>\n";
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 24);
  const std::string mp4("\0\0\0\x18" "ftypisom\0\0\0\0isomiso2", 24);
  expect_outcomes({
      {"program", *elf, 0644, true},
      {".AppImage", *elf, 0644, true},
      {"x", script, 0644, true},
      {"x.sh\u00a0", script, 0644, true},
      {"x.sh\u200b", script, 0644, true},
      {"notes.txt. ", script, 0644, true},
      {"tool", "#!/usr/bin/env python3\nprint(1)\n", 0644, true},
      {"x.py3", "print(1)\n", 0644, true},
      {"report", "#!/usr/bin/perl\nprint 1;\n", 0644, true},
      {".desktop", launcher, 0644, true},
      {".deb", deb, 0644, true},
      {"x.udeb", deb, 0644, true},
      {"package", deb, 0644, true},
      {".flatpakref", flatpak_ref, 0644, true},
      {"ref", flatpak_ref, 0644, true},
      {"x.flatpakrepo", flatpak_repo, 0644, true},
      {"repo", flatpak_repo, 0644, true},
      {"x.jnlp", jnlp, 0644, true},
      {"start", jnlp, 0644, true},
      {"doc.pdf", pdf, 0644, false},
      {"doc", pdf, 0644, false},
      {"pic.png", png, 0644, false},
      {"pic", png, 0644, false},
      {"clip.mp4", mp4, 0755, false},
      {"clip", mp4, 0644, false},
      {"data.json", "{\"a\": 1}\n", 0644, false},
      {"notes.txt", "Plain words.\n", 0755, false},
      {"notes", "Plain words.\n", 0644, false},
  });
  // A folder is a folder to the desktop, whatever its name.
  for (const char* name : {"folder", ".desktop", "x.py3"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(dir_ / "folders" / name);
    ASSERT_TRUE(open(dir_ / "folders" / name));
    EXPECT_EQ(platform::testing::read_text(dir_ / "opened"), "1\n" + (dir_ / "folders" / name).string() + "\n");
  }
}

// The opener and what it starts get the environment of the program's
// launch, not the variables set for the web processes since.
TEST_F(LocalOpenTest, OpenerGetsTheLaunchEnvironment) {
  write_file(dir_ / "doc.txt");
  const auto recorder =
      write_script(dir_ / "bin" / "env-opener", "printf '%s' \"${WEBKIT_GST_ALLOWED_URI_PROTOCOLS-unset}\" > '" +
                                                    (dir_ / "env").string() + "'");
  ASSERT_EQ(std::getenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS"), nullptr);
  ::setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "asset", 1);
  auto opened = open_local_path(dir_ / "doc.txt", recorder, std::chrono::seconds(10));
  ::unsetenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS");
  ASSERT_TRUE(opened);
  EXPECT_EQ(platform::testing::read_text(dir_ / "env"), "unset");
}

TEST_F(LocalOpenTest, OpenerThatCannotRunOrHangsFails) {
  write_file(dir_ / "doc.txt");
  const auto target = dir_ / "doc.txt";
  const auto bound = std::chrono::seconds(10);
  EXPECT_EQ(open_local_path(target, "relative/opener", bound).error(), "local_open_failed");
  EXPECT_EQ(open_local_path(target, dir_ / "no-opener", bound).error(), "local_open_failed");
  EXPECT_EQ(open_local_path(target, dir_.path(), bound).error(), "local_open_failed");
  write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(open_local_path(target, dir_ / "not-executable", bound).error(), "local_open_failed");

  const auto sleeper = write_script(dir_ / "sleeper", "exec sleep 30");
  EXPECT_EQ(open_local_path(target, sleeper, std::chrono::milliseconds(200)).error(), "local_open_failed");
}

}  // namespace
}  // namespace media

namespace media {
namespace {

using testing::failure_of;
using testing::MediaCommandTest;

// The command opens the granted path and speaks the user's texts.
TEST_F(MediaCommandTest, LocalOpenAnswersUserTexts) {
  platform::testing::write_file(dir_ / "Tools.app" / "readme.txt");
  const std::string bundle = grant(dir_ / "Tools.app").at("id").as_string().c_str();
  platform::testing::write_file(dir_ / "gone" / "a.txt");
  const std::string gone = grant(dir_ / "gone").at("id").as_string().c_str();
  std::filesystem::remove_all(dir_ / "gone");

  EXPECT_EQ(failure_of(call("zor_local_open", {{"account", "acct"}, {"libraryId", bundle}})),
            "安全考量不會自動開啟程式或捷徑，請自行確認檔案來源。");
  EXPECT_EQ(failure_of(call("zor_local_open", {{"account", "acct"}, {"libraryId", gone}})),
            "無法開啟本機路徑，請確認檔案存在、磁碟已連接，或重新連結。");
  EXPECT_EQ(failure_of(call("zor_local_open", {{"account", "acct"}, {"libraryId", "none"}})),
            "這台裝置尚未授權此路徑，請重新連結");
  EXPECT_FALSE(state().busy->load());
}

}  // namespace
}  // namespace media
