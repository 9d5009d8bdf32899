// The messages and answer texts of the page channel, and the argument list a
// second launch hands over.
#include "framework/gtk/ipc_channel.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

  auto with_long = parse_ipc_message(R"({"key":"k1","cmd":"x","args":{"n":1},"long":["data","more"]})");
  ASSERT_TRUE(with_long.has_value());
  EXPECT_EQ(with_long->long_texts, (std::vector<std::string>{"data", "more"}));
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
                           R"({"cmd":"x","bytes":5})", R"({"cmd":"x","long":"data"})",
                           R"({"cmd":"x","long":[1]})"}) {
    SCOPED_TRACE(text);
    auto message = parse_ipc_message(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_TRUE(message.error().starts_with("invalid IPC message: "));
  }
}

// Posted messages, built by JavaScriptCore as the page's posts arrive.
class PostedMessageTest : public ::testing::Test {
 protected:
  std::expected<IpcMessage, std::string> read(const std::string& script) {
    JSCValue* message = nullptr;
    {
      // The engine keeps memory of its own that the leak checker cannot
      // follow (the end-to-end runs suppress it for the same reason).
      [[maybe_unused]] EngineAllocations engine;
      message = jsc_context_evaluate(context(), script.c_str(), -1);
    }
    auto read = read_ipc_message(message, "k1");
    g_object_unref(message);
    return read;
  }

 protected:
#if defined(__SANITIZE_ADDRESS__)
  using EngineAllocations = __lsan::ScopedDisabler;
#else
  struct EngineAllocations {};
#endif

  // One for the whole run and never released, as in the program: tearing a
  // JavaScriptCore VM down trips the sanitizer build over the library's own
  // shared pointers.
  static JSCContext* context() {
    static JSCContext* const shared = [] {
      [[maybe_unused]] EngineAllocations engine;
      return jsc_context_new();
    }();
    return shared;
  }
};

// Long texts join the other arguments as members, whatever they hold.
TEST_F(PostedMessageTest, LongTextsJoinTheArguments) {
  auto plain = read(R"('{"key":"k1","cmd":"zor_close_ready","args":{"id":1}}')");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->command, "zor_close_ready");
  EXPECT_EQ(std::get<base::json::value>(plain->payload), (base::json::object{{"id", 1}}));

  // U+0000 escaped inside the JSON text is part of a value like any other.
  auto with_nul = read(R"('{"key":"k1","cmd":"x","args":{"a":"y\\u0000z"}}')");
  ASSERT_TRUE(with_nul.has_value()) << with_nul.error();
  EXPECT_EQ(std::get<base::json::value>(with_nul->payload), (base::json::object{{"a", std::string("y\0z", 3)}}));

  auto with_long = read(R"(['{"key":"k1","cmd":"b64_len","args":{"n":2},"long":["data","more"]}',)"
                        R"( 'x'.repeat(70000), '"\u00e9\ud83d\ude00'])");
  ASSERT_TRUE(with_long.has_value()) << with_long.error();
  EXPECT_EQ(with_long->command, "b64_len");
  EXPECT_EQ(std::get<base::json::value>(with_long->payload),
            (base::json::object{{"n", 2}, {"data", std::string(70000, 'x')}, {"more", "\"\u00e9\U0001F600"}}));
}

// Without the key nothing else is read; a text cut short at a lone
// surrogate or at U+0000 never passes for the text that was sent.
TEST_F(PostedMessageTest, MalformedPostsAreRefused) {
  const std::string not_from_bridge = "invalid IPC message: not from the page's bridge";
  const std::string malformed = "invalid IPC message: malformed arguments";
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {R"('{"key":"k2","cmd":"x","args":{}}')", not_from_bridge},
      {R"('{"cmd":"x","args":{}}')", not_from_bridge},
      {R"(['{"key":"k2","cmd":"x","args":{},"long":["a"]}', 'y'])", not_from_bridge},
      {"[]", not_from_bridge},
      {"[{}, 'x']", not_from_bridge},
      {"7", not_from_bridge},
      {R"('{"key":"k1","cmd":"x","args":{},"long":["a"]}')", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}', 'y', 'z'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a","a"]}', 'y', 'z'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{"a":1},"long":["a"]}', 'y'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":[],"long":["a"]}', 'y'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}', 7])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}', 'y\ud800y'])", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}', 'y\u0000y'])", malformed},
      {R"(['{"key":"k1","cmd":"x","bytes":"AA=="}', 'y'])", malformed},
      // After the JSON text: its UTF-8 is cut there, and the front alone is
      // a call.
      {R"('{"key":"k1","cmd":"x","args":{}}\u0000garbage')", malformed},
      {R"('{"key":"k1","cmd":"x","args":{}}\u0000')", malformed},
      {R"('{"key":"k1","cmd":"x","args":{}}\ud800garbage')", malformed},
      {R"('{"key":"k1","cmd":"x","args":{}} \udc00')", malformed},
      {R"('{"key":"k1","cmd":"x","bytes":"AA=="}\ud800')", malformed},
      {R"(['{"key":"k1","cmd":"x","args":{},"long":["a"]}\u0000', 'y'])", malformed},
      {R"('{"key":"k2","cmd":"x","args":{}}\u0000garbage')", not_from_bridge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto message = read(c.script);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), c.error);
  }
}

// Answer texts reach the page whole, NUL included, short or long; text that
// is not UTF-8 is repaired rather than lost.
TEST_F(PostedMessageTest, AnswerTextsBecomeWholeStrings) {
  const std::string long_text(70000, 'x');
  const struct {
    std::string text;
    std::string string;
  } cases[] = {
      {"", ""},
      {"[true,5]", "[true,5]"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"bad \xff name", "bad \xef\xbf\xbd name"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {long_text + "\xc3\xa9", long_text + "\xc3\xa9"},
      {long_text + "\xff", long_text + "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.string.substr(0, 16));
    JSCValue* value = nullptr;
    {
      [[maybe_unused]] EngineAllocations engine;
      value = new_js_string(context(), c.text);
    }
    ASSERT_TRUE(jsc_value_is_string(value));
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    EXPECT_EQ(std::string(data != nullptr ? data : "", size), c.string);
    g_bytes_unref(bytes);
    g_object_unref(value);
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
  EXPECT_EQ(reply_envelope(JsonText{R"({"generations":{}})"}), R"([true,{"generations":{}}])");
  // A failure text that is not UTF-8 is repaired, not cut.
  EXPECT_EQ(reply_envelope(std::unexpected(std::string("bad \xff name"))), "[false,\"bad \xef\xbf\xbd name\"]");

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
  EXPECT_NE(script.find("const longText = 65536;"), std::string::npos);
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
