/*
 * Tests the app framework through a test Harness that drives a fake backend. A call passes the
 * access check first, then the invoke handler, and otherwise ends as "not found"; handlers run as
 * tasks whose exceptions become a per-family failure text. Other tests cover which page URLs count
 * as local, event listeners, and lock poisoning in run_job. They also cover TaskRuntime workers
 * both under load and in a forked child, plugin names and navigation hooks, and deep links taken
 * from the command line. The rest cover run events and exit codes, page tracking, the state
 * registry, OnceCell, data folder resolution and version parsing.
 */
#include "framework/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator statistics (its allocator_interface.h, which
// this compiler does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "base/poison_lock.h"
#include "framework/command.h"
#include "framework/deep_link.h"
#include "framework/testing/harness.h"

namespace framework {
namespace {

using testing::Harness;
using testing::permissive_context;

// A failed read of the required "text" argument is answered with the reader's own error. Otherwise
// the text comes back as a JSON string.
Reply echo(App&, const Invocation& inv) {
  auto text = Args(inv).text("text");
  if (!text) return fail(text.error());
  return base::json::value(*text);
}

// Throws so that a test can check that an exception inside a command task turns into the task's
// failure text instead of escaping.
Reply throws(App&, const Invocation&) { throw std::runtime_error("broken invariant"); }

// The handler returns true when it has taken the invocation (moved into a task with its failure
// name). It returns false to let the app answer on its own, which the next test shows as "not
// found".
AppBuilder builder_with_tasks() {
  AppBuilder builder;
  builder.invoke_handler([](App& app, Invocation&& inv) {
    if (inv.command == "echo") {
      spawn_command_task(app, std::move(inv), "echo_failed", &echo);
      return true;
    }
    if (inv.command == "throws") {
      spawn_command_task(app, std::move(inv), "throws_failed", &throws);
      return true;
    }
    return false;
  });
  return builder;
}

TEST(AppCallTest, AccessCheckThenDispatcherThenNotFound) {
  Harness h(builder_with_tasks(), permissive_context({"echo", "unknown", "plugin:event|listen", "plugin:event|unlisten"}));
  h.ready();
  // Order of checks: "nope" has no grant and is refused by the ACL, while "unknown" is granted but
  // no handler takes it, so it is not found. The grant of echo still fails from window "other" or
  // from a remote page.
  EXPECT_EQ(h.call("echo", base::json::object{{"text", "hi"}}).value(), "hi");
  EXPECT_EQ(h.call("nope").error(), "Command nope not allowed by ACL");
  EXPECT_EQ(h.call("unknown").error(), "Command unknown not found");
  EXPECT_EQ(h.call("echo", base::json::object{{"text", "hi"}}, {.window_label = "other"}).error(),
            "Command echo not allowed by ACL");
  EXPECT_EQ(h.call("echo", base::json::object{{"text", "hi"}}, {.page_url = "https://evil.example/"}).error(),
            "Command echo not allowed by ACL");
}

TEST(AppCallTest, LocalOriginForms) {
  Harness h(builder_with_tasks(), permissive_context({}));
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"app://localhost/index.html", true}, {"http://app.localhost/", false}, {"https://app.localhost/x", false},
      {"app://LOCALHOST/", false},          {"http://localhost/", false},    {"app://app.localhost/", false},
      {"http://app.localhost:8080/", false}, {"file:///index.html", false},  {"not a url", false},
  };
  // Only the app scheme with the lowercase host "localhost" counts as local. HTTP forms, an
  // uppercase host, a port, file URLs and unparsable text do not.
  for (const auto& c : cases) EXPECT_EQ(h.app().is_local_page(c.url), c.local) << c.url;
}

TEST(AppCallTest, EventListenAndUnlisten) {
  Harness h(builder_with_tasks(), permissive_context({"plugin:event|listen", "plugin:event|unlisten"}));
  h.ready();
  // Each listen answers with an id, and the two ids differ; unlisten answers null.
  auto first = h.call("plugin:event|listen", base::json::object{{"event", "zor-close-requested"}, {"handler", 7}});
  auto second = h.call("plugin:event|listen", base::json::object{{"event", "zor-auth-link"}, {"handler", 8}});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(h.call("plugin:event|unlisten", base::json::object{{"event", "zor-auth-link"}, {"eventId", 1}})
                  ->is_null());
  // An event name with a space and "!" is refused by listen.
  EXPECT_FALSE(h.call("plugin:event|listen", base::json::object{{"event", "bad name!"}, {"handler", 1}}));
  // The emit command is not granted.
  EXPECT_EQ(h.call("plugin:event|emit", base::json::object{{"event", "x"}}).error(),
            "Command plugin:event|emit not allowed by ACL");
}

TEST(AppCallTest, AbnormalEndAnswersTheFamilyFailure) {
  Harness h(builder_with_tasks(), permissive_context({"throws"}));
  h.ready();
  // The answer is the failure name given to spawn_command_task, not the exception's message.
  EXPECT_EQ(h.call("throws").error(), "throws_failed");
}

TEST(AppCallTest, EveryCallGetsExactlyOneAnswer) {
  Harness h(builder_with_tasks(), permissive_context({"echo"}));
  h.ready();
  std::vector<std::shared_ptr<std::optional<Reply>>> pending;
  // All 50 calls are started before any is awaited. Matching each reply to its own index shows
  // that no answer is lost, duplicated or crossed.
  for (int i = 0; i < 50; ++i) {
    pending.push_back(h.start("echo", base::json::object{{"text", std::to_string(i)}}));
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(h.wait(pending[static_cast<std::size_t>(i)]).value(), base::json::value(std::to_string(i)));
}

TEST(RunJobTest, ExceptionPoisonsTheLockItHeld) {
  base::PoisonLock<int> lock(0);
  // run_job catches the exception and answers with the family failure. The guard taken inside is
  // unwound with the exception, which marks the lock poisoned, so a later lock() gives nothing.
  Reply reply = run_job("family_failed", [&]() -> Reply {
    auto locked = lock.lock();
    **locked = 1;
    throw std::runtime_error("invariant");
  });
  EXPECT_EQ(reply.error(), "family_failed");
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FALSE(lock.lock());
}

TEST(TaskRuntimeTest, LongJobDoesNotStarveOthers) {
  TaskRuntime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  // More long jobs than cores: each still gets its own worker.
  const int kLong = 2 * static_cast<int>(std::thread::hardware_concurrency()) + 2;
  std::atomic<int> started{0};
  for (int i = 0; i < kLong; ++i) {
    runtime.spawn([&, released] {
      ++started;
      released.wait();
    });
  }
  auto quick = runtime.run_blocking([] { return 42; });
  EXPECT_EQ(quick.get(), 42);
  // Only after the quick job has answered are the long jobs let go. Each one holds its own copy of
  // the shared future.
  release.set_value();
}

TEST(TaskRuntimeTest, ForkedChildGetsWorkersOfItsOwn) {
  // Leave an idle worker behind in the parent first.
  EXPECT_EQ(TaskRuntime::shared().run_blocking([] { return 1; }).get(), 1);
  // Flushing first keeps output that is still buffered from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);  // a hang ends the child with SIGALRM
    // _exit ends the child without running exit handlers or destructors on the state copied from
    // the parent.
    _exit(TaskRuntime::shared().run_blocking([] { return 7; }).get() == 7 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Bytes the allocator has handed out and not taken back.
std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // In glibc, uordblks counts bytes in use in ordinary chunks and hblkhd counts bytes in mmapped
  // blocks. Together they give the bytes currently handed out.
  return info.uordblks + info.hblkhd;
#endif
}

TEST(TaskRuntimeTest, ForkedChildAllocatesNothingBeforeItsOwnWork) {
  // The child of a multithreaded program runs the fork handlers before it
  // execs; another thread may have held the allocator's lock at the fork,
  // so an allocation there can hang the child for good.
  EXPECT_EQ(TaskRuntime::shared().run_blocking([] { return 1; }).get(), 1);
  std::fflush(nullptr);
  // A fork counts only when no thread of this process allocated or freed
  // around it (the worker lets go of the finished job on its own time).
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The child inherits this count, so it can tell whether anything it ran before its own work
    // allocated.
    const std::size_t before = allocated_bytes();
    const pid_t pid = fork();
    // The child exits with 0 only when its count is still the one taken before the fork.
    if (pid == 0) _exit(allocated_bytes() == before ? 0 : 1);
    // If the parent's count moved, another thread allocated or freed around the fork. The baseline
    // is then unreliable and the attempt is retried, up to 20 times.
    const bool quiet = allocated_bytes() == before;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!quiet) continue;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return;
  }
  FAIL() << "the process never stood still around a fork";
}

TEST(PluginTest, ReservedNamesAreRefused) {
  // These four names are refused, and the four below are accepted. "core:app" shows that a name
  // with a colon is refused too.
  for (const char* name : {"core", "event", "window", "core:app"}) {
    Plugin p;
    p.name = name;
    EXPECT_FALSE(make_plugin(std::move(p)).has_value()) << name;
  }
  for (const char* name : {"navigation-guard", "dialog", "deep-link", "single-instance"}) {
    Plugin p;
    p.name = name;
    EXPECT_TRUE(make_plugin(std::move(p)).has_value()) << name;
  }
}

TEST(PluginTest, NavigationIsCancelledWhenAnyHookRefuses) {
  AppBuilder builder;
  Plugin allow_all;
  allow_all.name = "a";
  allow_all.on_navigation = [](const WebviewInfo&, const base::Url&) { return true; };
  Plugin only_main;
  only_main.name = "b";
  // The first field of WebviewInfo is the label this hook checks, so {"other", "main"} is refused
  // by plugin "b" while "a" allows it.
  only_main.on_navigation = [](const WebviewInfo& w, const base::Url&) { return w.label == "main"; };
  builder.plugin(allow_all).plugin(only_main);
  Harness h(std::move(builder), permissive_context({}));
  auto url = *base::Url::parse("app://localhost/index.html");
  // Navigation proceeds only when every plugin's hook returns true.
  EXPECT_TRUE(h.app().handle_navigation(WebviewInfo{"main", "main"}, url));
  EXPECT_FALSE(h.app().handle_navigation(WebviewInfo{"other", "main"}, url));
}

TEST(DeepLinkTest, PicksConfiguredSchemesFromTheCommandLine) {
  AppBuilder builder;
  builder.plugin(deep_link_plugin());
  auto context = permissive_context({});
  // Only "zor-beta" is configured as a scheme, so the https argument and the program name are not
  // links.
  context.config.plugins["deep-link"] = *base::json::parse(R"({"desktop":{"schemes":["zor-beta"]}})");
  Harness h(std::move(builder), std::move(context),
            {"app", "zor-beta://auth/callback?code=a", "https://x.example/", "zor-beta://auth/x"});
  auto links = h.app().state<DeepLinkState>()->launch_links();
  ASSERT_TRUE(links && *links);
  // Two links remain, in command-line order.
  ASSERT_EQ((*links)->size(), 2u);
  EXPECT_EQ((**links)[0].href(), "zor-beta://auth/callback?code=a");

  Harness none(AppBuilder().plugin(deep_link_plugin()), permissive_context({}), {"app"});
  // With only the program name on the command line, the outer value is present but holds no links.
  EXPECT_FALSE(*none.app().state<DeepLinkState>()->launch_links());
}

TEST(RunEventTest, ExitRequestGoesThroughTheRunHandler) {
  Harness h(AppBuilder(), permissive_context({}));
  int hold = 1;
  std::vector<RunEvent::Kind> seen;
  h.ready([&](App&, RunEvent& e) {
    seen.push_back(e.kind);
    // hold starts at 1, so the first exit request is held back (hold drops to 0). The second one
    // passes and exits with code 3.
    if (e.kind == RunEvent::Kind::kExitRequested && hold-- > 0) e.hold_back();
  });
  h.app().request_exit(3);
  h.backend().pump();
  EXPECT_FALSE(h.backend().exit_code().has_value());
  h.app().request_exit(3);
  h.backend().pump();
  EXPECT_EQ(h.backend().exit_code(), 3);
  // The first event the run handler sees is kReady, delivered by ready().
  EXPECT_EQ(seen.front(), RunEvent::Kind::kReady);
}

TEST(RunEventTest, LastWindowClosedIsAnExitWithCodeZero) {
  Harness h(AppBuilder(), permissive_context({}));
  h.ready([](App&, RunEvent&) {});
  EXPECT_FALSE(h.app().handle_close_requested("main"));
  h.backend().destroy_window("main");
  // Destroying the last window ends the app with exit code 0.
  EXPECT_EQ(h.backend().exit_code(), 0);
}

TEST(PageTest, GoneFromTheWebProcessEndUntilALoadFinishes) {
  Harness h(AppBuilder(), permissive_context({}));
  h.ready();
  const WebviewInfo main{"main", "main"};
  // After ready() the main window has a page; an unknown label has none.
  EXPECT_TRUE(h.app().has_page("main"));
  EXPECT_FALSE(h.app().has_page("other"));  // no such window

  // A lost web process removes the page until a later load finishes.
  h.app().handle_page_gone(main);
  EXPECT_FALSE(h.app().has_page("main"));
  h.app().handle_page_load(main, PageLoadEvent{PageLoadEvent::Kind::kStarted, "app://localhost/"});
  EXPECT_FALSE(h.app().has_page("main"));  // loading is not yet a page
  h.app().handle_page_load(main, PageLoadEvent{PageLoadEvent::Kind::kFinished, "app://localhost/"});
  EXPECT_TRUE(h.app().has_page("main"));

  // Destroying the window removes its page as well.
  h.backend().destroy_window("main");
  EXPECT_FALSE(h.app().has_page("main"));
}

TEST(StateRegistryTest, FirstRegistrationWins) {
  StateRegistry registry;
  // manage keys values by type: a second int is refused and the first one is kept.
  EXPECT_TRUE(registry.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(registry.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*registry.get<int>(), 1);
  // A type that was never registered gives nullptr.
  EXPECT_EQ(registry.get<double>(), nullptr);
}

TEST(OnceCellTest, SetOnceFromManyThreads) {
  OnceCell<int> cell;
  EXPECT_EQ(cell.get(), nullptr);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  // Eight threads race to set the cell; winners counts the calls that returned true, and exactly
  // one does.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { winners += cell.set(i) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
}

TEST(PathResolverTest, DataFolderFromXdgOrHome) {
  PathResolver paths("com.example.app");
  // These calls change the process environment and do not restore it.
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(paths.app_data_dir().value(), "/tmp/xdg/com.example.app");
  // A relative XDG_DATA_HOME is ignored in favour of HOME with ".local/share".
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(paths.app_data_dir().value(), "/home/u/.local/share/com.example.app");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "rel", 1);
  // A relative HOME with no XDG_DATA_HOME gives no folder at all.
  EXPECT_EQ(paths.app_data_dir().error(), "unknown path");
}

TEST(SemanticVersionTest, Parses) {
  auto v = SemanticVersion::parse("0.6.40");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 6u);
  EXPECT_EQ(v->patch, 40u);
  EXPECT_TRUE(v->pre_release.empty());
  // Refused: a missing patch part, a leading zero, a non-numeric part, a hyphen with an empty
  // pre-release, and the empty string.
  for (const char* bad : {"0.6", "01.2.3", "1.2.x", "1.2.3-", ""}) EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

}  // namespace
}  // namespace framework
