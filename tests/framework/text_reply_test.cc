// Answers a command writes as JSON text of its own: how they reach a channel
// that takes text as it stands, and one that takes values only.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "framework/command.h"
#include "framework/invocation.h"
#include "framework/testing/harness.h"

namespace framework {
namespace {

struct Delivered {
  std::optional<Reply> value;
  std::optional<std::string> text;
};

TEST(TextReplyTest, TextChannelsTakeTheTextAsItStands) {
  Delivered got;
  Responder both([&](Reply r) { got.value = std::move(r); }, [&](JsonText t) { got.text = std::move(t.text); });
  both.respond_text(JsonText{R"({"b":1,"a":[1.50]})"});
  EXPECT_EQ(got.text, R"({"b":1,"a":[1.50]})");
  EXPECT_FALSE(got.value.has_value());
  // One answer per call, whichever kind comes first.
  both.respond(base::json::value(1));
  both.respond_text(JsonText{"2"});
  EXPECT_FALSE(got.value.has_value());
  EXPECT_EQ(got.text, R"({"b":1,"a":[1.50]})");

  // A failure is a failure text on either kind of channel.
  Delivered failed;
  Responder text_channel([&](Reply r) { failed.value = std::move(r); }, [&](JsonText t) { failed.text = t.text; });
  text_channel.respond_text(fail("storage_failed"));
  ASSERT_TRUE(failed.value.has_value());
  EXPECT_EQ(failed.value->error(), "storage_failed");
  EXPECT_FALSE(failed.text.has_value());
}

TEST(TextReplyTest, ValueChannelsReadTheText) {
  const struct {
    const char* text;
    Reply expected;
  } cases[] = {
      {R"({"generations":{"a":1},"records":{"a":[]}})",
       base::json::value(base::json::object{{"generations", base::json::object{{"a", 1}}},
                                            {"records", base::json::object{{"a", base::json::array{}}}}})},
      {"[1,\"x\"]", base::json::value(base::json::array{1, "x"})},
  };
  for (const auto& c : cases) {
    std::optional<Reply> got;
    Responder values([&](Reply r) { got = std::move(r); });
    values.respond_text(JsonText{c.text});
    EXPECT_EQ(got, c.expected) << c.text;
  }

  // A command that broke its promise of JSON still answers, with a failure.
  std::optional<Reply> broken;
  Responder values([&](Reply r) { broken = std::move(r); });
  values.respond_text(JsonText{"{\"a\":"});
  ASSERT_TRUE(broken.has_value() && !broken->has_value());
  EXPECT_TRUE(broken->error().starts_with("the command's answer is not JSON: ")) << broken->error();
}

TextReply snapshot_like(App&, const Invocation&) { return JsonText{R"({"records":[{"n":1.0}]})"}; }
TextReply throws_text(App&, const Invocation&) { throw std::runtime_error("broken invariant"); }

// A text task runs like any other: its answer reaches the page once, and an
// abnormal end answers the family failure.
TEST(TextReplyTest, TextTasksAnswerThroughTheRuntime) {
  AppBuilder builder;
  builder.invoke_handler([](App& app, Invocation&& inv) {
    const AnyTaskBody body = inv.command == "text" ? &snapshot_like : &throws_text;
    spawn_command_task(app, std::move(inv), "text_failed", body);
    return true;
  });
  testing::Harness h(std::move(builder), testing::permissive_context({"text", "throws"}));
  h.ready();
  EXPECT_EQ(h.call("text").value(), base::json::parse(R"({"records":[{"n":1.0}]})").value());
  EXPECT_EQ(h.call("throws").error(), "text_failed");
}

}  // namespace
}  // namespace framework
