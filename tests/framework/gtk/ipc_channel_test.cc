// The message and answer texts of the page channel, and the argument list a
// second launch hands over.
#include "framework/gtk/ipc_channel.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "framework/gtk/gtk_backend.h"

namespace framework::gtk {
namespace {

TEST(IpcMessageTest, NamedArgumentsOrBytes) {
  auto named = parse_ipc_message(R"({"key":"k1","cmd":"zor_close_ready","args":{"id":1}})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->key, "k1");
  EXPECT_EQ(named->command, "zor_close_ready");
  EXPECT_EQ(std::get<base::json::value>(named->payload), (base::json::object{{"id", 1}}));

  auto without = parse_ipc_message(R"({"cmd":"x"})");
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->key, "");
  EXPECT_EQ(std::get<base::json::value>(without->payload), base::json::object());

  auto bytes = parse_ipc_message(R"({"cmd":"x","bytes":"AAEC/w=="})");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->payload), (std::vector<std::uint8_t>{0, 1, 2, 255}));
}

// Member names repeated inside the arguments reach the decoders, relative
// to the arguments; repeats of the message's own members do not.
TEST(IpcMessageTest, CarriesRepeatedMembersOfTheArguments) {
  auto message = parse_ipc_message(
      R"({"key":"k","cmd":"c","cmd":"zor_native_commit","args":{"changes":[{"kind":"put","kind":"add"}]}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->command, "zor_native_commit");
  EXPECT_EQ(message->repeated_members, (base::json::RepeatedMembers{{"/changes/0", "kind"}}));

  auto plain = parse_ipc_message(R"({"key":"k","cmd":"c","args":{"changes":[{"kind":"put"}]}})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->repeated_members.empty());
}

TEST(IpcMessageTest, MalformedMessagesAreRefused) {
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":7})", R"({"cmd":"x","bytes":"A==="})",
                           R"({"cmd":"x","bytes":5})"}) {
    SCOPED_TRACE(text);
    auto message = parse_ipc_message(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_TRUE(message.error().starts_with("invalid IPC message: "));
  }
}

// The answer is a JSON text the bridge parses: whatever a command returns or
// fails with comes back to the page as the same value, never as code.
TEST(ReplyEnvelopeTest, AnswersAreJsonData) {
  const std::string hostile = "\");window.pwned=1;(\"</script>\u2028";
  const struct {
    Reply reply;
    const char* envelope;
  } cases[] = {
      {base::json::value(nullptr), "[true,null]"},
      {base::json::value(base::json::object{{"a", 1}}), R"([true,{"a":1}])"},
      {std::unexpected(std::string("close_denied")), R"([false,"close_denied"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_envelope(c.reply), c.envelope);

  for (const Reply& reply : {Reply(base::json::value(hostile)), Reply(std::unexpected(hostile))}) {
    auto parsed = base::json::parse(reply_envelope(reply));
    ASSERT_TRUE(parsed.has_value());
    const auto& pair = parsed->as_array();
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].as_bool(), reply.has_value());
    EXPECT_EQ(pair[1].as_string(), hostile);
  }
}

TEST(BridgeScriptTest, LabelsAndKeyAreEmbeddedAsJson) {
  const std::string script = bridge_script("main", "we\"ird</script>", "k\"ey");
  EXPECT_NE(script.find(R"({"windowLabel":"main","webviewLabel":"we\"ird</script>"})"), std::string::npos);
  EXPECT_NE(script.find(R"(const key = "k\"ey";)"), std::string::npos);
  EXPECT_EQ(script.find("@LABELS@"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_NE(script.find(kIpcHandlerName), std::string::npos);
}

TEST(ForwardedArgumentsTest, JoinedWithBarAndSplitAgain) {
  using Args = std::vector<std::string>;
  const struct {
    Args argv;
    Args received;
  } cases[] = {
      {{"/usr/bin/zor-desktop"}, {"/usr/bin/zor-desktop"}},
      {{"zor", "zor-beta://auth/callback?code=x"}, {"zor", "zor-beta://auth/callback?code=x"}},
      {{"zor", "a b", ""}, {"zor", "a b", ""}},
      {{"zor", "zor-beta://auth/callback?code=a|b"}, {"zor", "zor-beta://auth/callback?code=a", "b"}},
      {{"zor", "|"}, {"zor", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(forwarded_arguments(c.argv), c.received);
}

}  // namespace
}  // namespace framework::gtk
