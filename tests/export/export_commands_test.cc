// The four export commands and the page-load reset, driven like a page on
// the headless backend with scripted save dialogs.
#include "export/export_commands.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "export/export_session.h"
#include "export/export_test_support.h"
#include "export/page_load_reset.h"
#include "framework/testing/harness.h"

namespace exports {
namespace {

using base::json::object;
using base::json::value;
using framework::Reply;
using testing::TempDir;
using testing::digest_of;
using testing::pattern_bytes;

// What the local open answers in the current test, and what it was given.
LocalOpener g_open_script;
std::vector<std::filesystem::path> g_opened;

Reply finish_with_scripted_open(framework::App& app, const framework::Invocation& invocation) {
  return zor_export_finish(app, invocation, [](const std::filesystem::path& path) {
    g_opened.push_back(path);
    return g_open_script(path);
  });
}

framework::TaskBody body_for(const std::string& command) {
  if (command == "zor_export_begin") return &zor_export_begin;
  if (command == "zor_export_append") return &zor_export_append;
  if (command == "zor_export_finish") return &finish_with_scripted_open;
  if (command == "zor_export_abort") return &zor_export_abort;
  return nullptr;
}

// Readable in failure messages: the answer's compact JSON or its error text.
std::string Show(const Reply& reply) {
  return reply ? base::json::write_compact(*reply) : "error: " + reply.error();
}

class ExportCommandsTest : public ::testing::Test {
 protected:
  explicit ExportCommandsTest(bool register_state = true) : harness_(MakeBuilder(register_state), Context()) {
    g_opened.clear();
    g_open_script = [](const std::filesystem::path&) { return std::expected<void, std::string>(); };
    harness_.ready();
  }

  static framework::AppContext Context() {
    return framework::testing::permissive_context(
        {"zor_export_begin", "zor_export_append", "zor_export_finish", "zor_export_abort"});
  }

  static framework::AppBuilder MakeBuilder(bool register_state) {
    framework::AppBuilder builder;
    builder
        .setup([register_state](framework::App& app) -> std::expected<void, std::string> {
          if (register_state) app.manage(std::make_shared<ExportState>());
          return {};
        })
        .on_page_load(&on_main_page_load)
        .invoke_handler([](framework::App& app, framework::Invocation&& invocation) {
          const framework::TaskBody body = body_for(invocation.command);
          if (body == nullptr) return false;
          framework::spawn_command_task(app, std::move(invocation), kExportFailure, body);
          return true;
        });
    return builder;
  }

  framework::testing::ScriptedDialogs& Dialogs() { return harness_.backend().scripted_dialogs(); }
  base::PoisonLock<ExportRecord>& Record() { return *harness_.app().state<ExportState>()->record; }

  Reply Begin(const std::string& name, std::uint64_t total) {
    return harness_.call("zor_export_begin", object{{"name", name}, {"total", total}});
  }
  // Begins an export onto `dir_/name` and answers its id.
  std::string BeginInto(const std::string& name, std::uint64_t total) {
    Dialogs().push_paths({(dir_ / name).string()});
    Reply reply = Begin(name, total);
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error());
    if (!reply) return {};
    return std::string(reply->at("id").as_string());
  }
  Reply Append(const std::string& id, std::uint64_t offset, const std::vector<std::uint8_t>& chunk) {
    return AppendText(id, offset, base::base64_encode(chunk), digest_of(chunk));
  }
  Reply AppendText(const std::string& id, std::uint64_t offset, const std::string& text, const std::string& digest) {
    return harness_.call("zor_export_append",
                         object{{"id", id}, {"offset", offset}, {"bytes", text}, {"sha256", digest}});
  }
  Reply Finish(const std::string& id, value open_after = {}, bool pass_open_after = false) {
    object args{{"id", id}};
    if (pass_open_after) args["openAfter"] = open_after;
    return harness_.call("zor_export_finish", args);
  }
  Reply Abort(const std::string& id) { return harness_.call("zor_export_abort", object{{"id", id}}); }
  void PageLoad(const std::string& webview, framework::PageLoadEvent::Kind kind) {
    harness_.app().handle_page_load(framework::WebviewInfo{webview, webview}, {kind, "app://localhost/index.html"});
  }

  // A dialog answer that first runs `during` on the main thread, as if it
  // happened while the user was choosing, then answers `answer`.
  void PushDialogWith(std::function<void()> during, framework::DialogAnswer answer) {
    Dialogs().push([this, during, answer](const framework::DialogRequest&) {
      std::promise<void> done;
      harness_.backend().post_to_main([&] {
        during();
        done.set_value();
      });
      done.get_future().wait();
      return answer;
    });
  }
  static framework::DialogAnswer Picked(const std::filesystem::path& path) {
    return std::optional(std::vector{framework::DialogItem{framework::DialogItem::Kind::kPath, path.string()}});
  }
  static framework::DialogAnswer Dismissed() { return std::optional<std::vector<framework::DialogItem>>(); }

  TempDir dir_;
  framework::testing::Harness harness_;
};

TEST_F(ExportCommandsTest, CompleteExport) {
  testing::write_file(dir_ / "clip.mp4", "older file");
  const auto a = pattern_bytes(700, 1), b = pattern_bytes(300, 2);
  const std::string id = BeginInto("clip.mp4", 1000);
  ASSERT_EQ(Dialogs().shown().size(), 1u);
  const framework::DialogRequest request = Dialogs().shown()[0];
  EXPECT_EQ(request.kind, framework::DialogKind::kSaveFile);
  EXPECT_EQ(request.default_name, "clip.mp4");
  EXPECT_TRUE(request.filters.empty());
  EXPECT_TRUE(request.plain);  // no title, no parent: the page stays usable

  EXPECT_EQ(Show(Append(id, 0, a)), "700");
  EXPECT_EQ(Show(Append(id, 700, b)), "1000");
  Reply saved = Finish(id);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string content = testing::as_text(a) + testing::as_text(b);
  EXPECT_EQ(base::json::write_compact(*saved),
            R"({"status":"saved","bytes":1000,"sha256":")" + base::sha256_hex(content) +
                R"(","opened":false,"openBlocked":false,"openError":false})");
  EXPECT_EQ(testing::read_file(dir_ / "clip.mp4"), content);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"clip.mp4"});
  EXPECT_TRUE(g_opened.empty());
  // The slot is free again and the old id names nothing.
  EXPECT_EQ(Show(Abort(id)), "error: invalid_export");
}

// Refusals that come before the dialog show none.
TEST_F(ExportCommandsTest, RefusedBeforeTheDialog) {
  EXPECT_EQ(Show(Begin("a/b.txt", 1)), "error: invalid_filename");
  EXPECT_EQ(Show(Begin("..", 1)), "error: invalid_filename");
  EXPECT_EQ(Show(Begin("big.bin", kMaxExportTotal + 1)), "error: export_too_large");
  const std::string id = BeginInto("first.bin", 1);
  EXPECT_EQ(Show(Begin("second.bin", 1)), "error: export_busy");
  EXPECT_EQ(Show(Begin("big.bin", kMaxExportTotal + 1)), "error: export_too_large");
  EXPECT_EQ(Dialogs().shown().size(), 1u);
  EXPECT_EQ(Show(Abort(id)), "null");
}

TEST_F(ExportCommandsTest, DismissedDialogFreesTheSlot) {
  Dialogs().push_dismissed();
  EXPECT_EQ(base::json::write_compact(Begin("a.txt", 4).value()), R"({"status":"cancelled"})");
  const std::string id = BeginInto("a.txt", 4);
  EXPECT_EQ(id.size(), 36u);
}

// Locations that are no local path, or a dialog that cannot be shown, fail
// the begin and leave the slot free.
TEST_F(ExportCommandsTest, UnusableDialogAnswers) {
  Dialogs().push(framework::DialogAnswer(std::optional(
      std::vector{framework::DialogItem{framework::DialogItem::Kind::kUrl, "https://example.com/a.txt"}})));
  EXPECT_EQ(Show(Begin("a.txt", 4)), "error: export_failed");
  // Nothing scripted: the headless dialog reports that it could not be shown.
  EXPECT_EQ(Show(Begin("a.txt", 4)), "error: export_failed");
  Dialogs().push_paths({(dir_ / "missing" / "a.txt").string()});
  EXPECT_EQ(Show(Begin("a.txt", 4)), "error: export_failed");
  EXPECT_TRUE(dir_.names().empty());

  // A file URL is converted to its path.
  Dialogs().push(framework::DialogAnswer(std::optional(std::vector{
      framework::DialogItem{framework::DialogItem::Kind::kUrl, "file://" + (dir_ / "b.txt").string()}})));
  Reply ready = Begin("b.txt", 4);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const std::string id(ready->at("id").as_string());
  EXPECT_EQ(dir_.names(), std::vector<std::string>{".zor-export-" + id + ".tmp"});
}

// While the dialog is open the lock is free: an abort or a reload of the
// page drops the reservation, and the begin then answers invalid_export
// whatever the user does, leaving nothing beside the destination.
TEST_F(ExportCommandsTest, ReservationDroppedDuringTheDialog) {
  const std::function<void()> droppers[] = {
      [this] { PageLoad("main", framework::PageLoadEvent::Kind::kStarted); },
      [this] {
        auto locked = Record().lock();
        ASSERT_TRUE(locked);
        ASSERT_TRUE((*locked)->reservation.has_value());
        ASSERT_TRUE(abort_export(**locked, (*locked)->reservation->export_id).has_value());
      },
  };
  for (const auto& drop : droppers) {
    for (const bool pick : {true, false}) {
      PushDialogWith(drop, pick ? Picked(dir_ / "a.txt") : Dismissed());
      EXPECT_EQ(Show(Begin("a.txt", 4)), "error: invalid_export") << "pick: " << pick;
      EXPECT_TRUE(dir_.names().empty());
    }
  }
  BeginInto("a.txt", 4);
}

// The abort command itself, run while the dialog is open.
TEST_F(ExportCommandsTest, AbortCommandDuringTheDialog) {
  Reply aborted = std::unexpected(std::string("not run"));
  Dialogs().push([&](const framework::DialogRequest&) {
    std::string id;
    {
      auto locked = Record().lock();
      id = (*locked)->reservation->export_id;
    }
    framework::Invocation call{"zor_export_abort", {"main", "main", "app://localhost/"}, object{{"id", id}}, {}};
    aborted = zor_export_abort(harness_.app(), call);
    return Picked(dir_ / "a.txt");
  });
  EXPECT_EQ(Show(Begin("a.txt", 4)), "error: invalid_export");
  EXPECT_EQ(Show(aborted), "null");
  EXPECT_TRUE(dir_.names().empty());
}

TEST_F(ExportCommandsTest, PageLoadResetsOnlyOnMainLoadStart) {
  const std::string id = BeginInto("a.txt", 8);
  ASSERT_TRUE(Append(id, 0, pattern_bytes(4)).has_value());
  PageLoad("main", framework::PageLoadEvent::Kind::kFinished);
  PageLoad("other", framework::PageLoadEvent::Kind::kStarted);
  EXPECT_EQ(Show(Append(id, 4, pattern_bytes(4))), "8");
  EXPECT_EQ(dir_.names().size(), 1u);

  PageLoad("main", framework::PageLoadEvent::Kind::kStarted);
  EXPECT_TRUE(dir_.names().empty());
  EXPECT_EQ(Show(Finish(id)), "error: invalid_export");
  EXPECT_EQ(Show(Abort(id)), "error: invalid_export");
  BeginInto("a.txt", 8);
}

// Chunk text is checked before the state is consulted, so these answers do
// not depend on the id.
TEST_F(ExportCommandsTest, ChunkTextRules) {
  const std::string full = base::base64_encode(pattern_bytes(kMaxChunkSize));
  ASSERT_EQ(full.size(), 1'398'104u);
  const std::string digest = digest_of(pattern_bytes(3));
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"one byte over the largest chunk", full + "A"},
      {"padding missing", "AAE"},
      {"space inside", "AA E="},
      {"line break", "AAAA\nAAE="},
      {"non-zero trailing bits", "AAF="},
      {"outside the alphabet", "AA-_"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Show(AppendText("no-such-id", 0, r.text, digest)), "error: invalid_chunk") << r.what;
  }
  // The largest chunk's text passes the text checks and reaches the state.
  EXPECT_EQ(Show(AppendText("no-such-id", 0, full, digest_of(pattern_bytes(kMaxChunkSize)))), "error: invalid_export");
  // An empty text decodes to an empty chunk, refused once a session is found.
  const std::string id = BeginInto("a.bin", 4);
  EXPECT_EQ(Show(AppendText(id, 0, "", digest_of({}))), "error: invalid_chunk");
}

TEST_F(ExportCommandsTest, FinishFailuresEndTheExport) {
  const std::string id = BeginInto("a.bin", 8);
  ASSERT_TRUE(Append(id, 0, pattern_bytes(4)).has_value());
  EXPECT_EQ(Show(Finish(id)), "error: export_incomplete");
  EXPECT_TRUE(dir_.names().empty());
  EXPECT_EQ(Show(Append(id, 4, pattern_bytes(4))), "error: invalid_export");
  EXPECT_EQ(Show(Finish(id)), "error: invalid_export");
}

TEST_F(ExportCommandsTest, OpenAfterFlags) {
  using Outcome = std::expected<void, std::string>;
  const struct {
    const char* what;
    bool pass;
    value open_after;
    Outcome outcome;
    bool opened, blocked, error;
    bool opener_called;
  } cases[] = {
      {"absent", false, nullptr, Outcome(), false, false, false, false},
      {"null", true, nullptr, Outcome(), false, false, false, false},
      {"false", true, false, Outcome(), false, false, false, false},
      {"opened", true, true, Outcome(), true, false, false, true},
      {"unsafe type", true, true, std::unexpected("local_open_unsafe_type"), false, true, true, true},
      {"opener failed", true, true, std::unexpected("local_open_failed"), false, false, true, true},
      {"missing", true, true, std::unexpected("local_path_missing"), false, false, true, true},
  };
  for (const auto& c : cases) {
    g_opened.clear();
    bool lock_was_free = false;
    g_open_script = [&](const std::filesystem::path&) {
      // The open runs with the lock released: taking it here must not wait.
      lock_was_free = static_cast<bool>(Record().lock());
      return c.outcome;
    };
    const std::string id = BeginInto("report.pdf", 3);
    ASSERT_TRUE(Append(id, 0, pattern_bytes(3)).has_value());
    Reply saved = Finish(id, c.open_after, c.pass);
    ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error();
    EXPECT_EQ(saved->at("status"), "saved") << c.what;
    EXPECT_EQ(saved->at("opened"), c.opened) << c.what;
    EXPECT_EQ(saved->at("openBlocked"), c.blocked) << c.what;
    EXPECT_EQ(saved->at("openError"), c.error) << c.what;
    EXPECT_EQ(g_opened.size(), c.opener_called ? 1u : 0u) << c.what;
    if (c.opener_called) {
      EXPECT_EQ(g_opened[0], dir_ / "report.pdf");
      EXPECT_TRUE(lock_was_free) << c.what;
    }
  }
}

// An internal failure inside a job answers the family failure; the open
// runs after the lock is released, so exports go on working.
TEST_F(ExportCommandsTest, AbnormalEndAnswersExportFailed) {
  g_open_script = [](const std::filesystem::path&) -> std::expected<void, std::string> {
    throw std::runtime_error("broken");
  };
  const std::string id = BeginInto("a.bin", 2);
  ASSERT_TRUE(Append(id, 0, pattern_bytes(2)).has_value());
  EXPECT_EQ(Show(Finish(id, true, true)), "error: export_failed");
  EXPECT_FALSE(Record().is_poisoned());
  BeginInto("b.bin", 2);
}

// A poisoned lock makes every step that needs the state answer
// export_failed; checks made before still answer their own codes, and the
// page-load reset changes nothing.
TEST_F(ExportCommandsTest, PoisonedLock) {
  const std::string id = BeginInto("a.bin", 4);
  Record().TEST_poison();
  EXPECT_EQ(Show(Begin("b.bin", 4)), "error: export_failed");
  EXPECT_EQ(Show(Begin("a/b", 4)), "error: invalid_filename");
  EXPECT_EQ(Show(Append(id, 0, pattern_bytes(4))), "error: export_failed");
  EXPECT_EQ(Show(AppendText(id, 0, "AAE", digest_of({}))), "error: invalid_chunk");
  EXPECT_EQ(Show(Finish(id)), "error: export_failed");
  EXPECT_EQ(Show(Abort(id)), "error: export_failed");
  PageLoad("main", framework::PageLoadEvent::Kind::kStarted);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{".zor-export-" + id + ".tmp"});
  EXPECT_EQ(Dialogs().shown().size(), 1u);
}

// The lock poisoned while the user is choosing: the begin fails and leaves
// the reservation where it is.
TEST_F(ExportCommandsTest, PoisonedDuringTheDialog) {
  PushDialogWith([this] { Record().TEST_poison(); }, Picked(dir_ / "a.bin"));
  EXPECT_EQ(Show(Begin("a.bin", 4)), "error: export_failed");
  EXPECT_TRUE(dir_.names().empty());
}

// A write that fails (here: the file may not grow, as on a full disk) sets
// the failed flag for good; the finish then fails and leaves no file.
TEST_F(ExportCommandsTest, FailedWrite) {
  const std::string id = BeginInto("a.bin", 3 * 4096);
  ASSERT_EQ(Append(id, 0, pattern_bytes(4096, 1)), Reply(value(4096u)));
  {
    testing::FileSizeLimit limit(4096);
    EXPECT_EQ(Show(Append(id, 4096, pattern_bytes(4096, 2))), "error: export_failed");
  }
  EXPECT_EQ(Show(Append(id, 4096, pattern_bytes(4096, 2))), "error: export_failed");
  EXPECT_EQ(Show(AppendText(id, 0, "", digest_of({}))), "error: export_failed");
  EXPECT_EQ(Show(Finish(id)), "error: export_failed");
  EXPECT_TRUE(dir_.names().empty());
  EXPECT_EQ(Show(Abort(id)), "error: invalid_export");
}

class ExportWithoutStateTest : public ExportCommandsTest {
 protected:
  ExportWithoutStateTest() : ExportCommandsTest(/*register_state=*/false) {}
};

// Without the state every command is refused with the framework's text, and
// the page-load hook does nothing.
TEST_F(ExportWithoutStateTest, RefusedWithTheFrameworkText) {
  EXPECT_EQ(Show(Begin("a.txt", 1)), "error: " + framework::state_not_managed_text("zor_export_begin"));
  EXPECT_EQ(Show(Append("x", 0, pattern_bytes(1))), "error: " + framework::state_not_managed_text("zor_export_append"));
  EXPECT_EQ(Show(Finish("x")), "error: " + framework::state_not_managed_text("zor_export_finish"));
  EXPECT_EQ(Show(Abort("x")), "error: " + framework::state_not_managed_text("zor_export_abort"));
  PageLoad("main", framework::PageLoadEvent::Kind::kStarted);
  EXPECT_TRUE(Dialogs().shown().empty());
}

// Arguments of the wrong kind are the framework's refusals, not export codes.
TEST_F(ExportCommandsTest, MalformedArguments) {
  const struct {
    const char* command;
    object args;
  } cases[] = {
      {"zor_export_begin", object{{"name", "a"}, {"total", -1}}},
      {"zor_export_begin", object{{"total", 1}}},
      {"zor_export_append", object{{"id", "x"}, {"offset", 0}, {"bytes", 5}, {"sha256", ""}}},
      {"zor_export_finish", object{{"id", "x"}, {"openAfter", "yes"}}},
      {"zor_export_abort", object{}},
  };
  for (const auto& c : cases) {
    Reply reply = harness_.call(c.command, c.args);
    ASSERT_FALSE(reply.has_value()) << c.command;
    EXPECT_NE(reply.error().find(c.command), std::string::npos) << reply.error();
  }
  EXPECT_TRUE(Dialogs().shown().empty());
}

}  // namespace
}  // namespace exports
