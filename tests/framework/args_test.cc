/*
 * Tests Args, the reader of named command arguments from an Invocation's payload. Each reader
 * returns either the value or a refusal of the form "invalid args `key` for command `cmd`:
 * reason". The reason follows the value kind found: map, sequence, string, integer, floating
 * point, boolean or null. The tests cover u64 limits and float forms, optional readers that treat
 * null and absence as none, and numbers and texts. They also cover a text view into the payload, a
 * bytes payload, and decoders that may ask for the members repeated inside their argument.
 */
#include "framework/args.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

// Every payload runs under the command "zor_close_ready", which is why each expected refusal names
// that command.
Invocation call_with(base::json::value args) {
  Invocation inv;
  inv.command = "zor_close_ready";
  inv.payload = std::move(args);
  return inv;
}

// The refusal texts name the key and the command, with the reader's reason.
TEST(ArgsTest, RefusalTextsForU64) {
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {R"({})", "invalid args `id` for command `zor_close_ready`: command zor_close_ready missing required key id"},
      {R"({"id":"1"})", "invalid args `id` for command `zor_close_ready`: invalid type: string \"1\", expected u64"},
      {R"({"id":-3})", "invalid args `id` for command `zor_close_ready`: invalid value: integer `-3`, expected u64"},
      {R"({"id":1.5})", "invalid args `id` for command `zor_close_ready`: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":null})", "invalid args `id` for command `zor_close_ready`: invalid type: null, expected u64"},
      {R"({"id":true})", "invalid args `id` for command `zor_close_ready`: invalid type: boolean `true`, expected u64"},
      {R"([1])", "invalid args `id` for command `zor_close_ready`: command zor_close_ready missing required key id"},
      // A fraction or an exponent makes the number a float, even when its value
      // is whole; "-0" and integers past the 64-bit range read as floats too.
      {R"({"id":1.0})", "invalid args `id` for command `zor_close_ready`: invalid type: floating point `1.0`, expected u64"},
      {R"({"id":1e2})", "invalid args `id` for command `zor_close_ready`: invalid type: floating point `100.0`, expected u64"},
      {R"({"id":-0})", "invalid args `id` for command `zor_close_ready`: invalid type: floating point `-0.0`, expected u64"},
      {R"({"id":18446744073709551616})",
       "invalid args `id` for command `zor_close_ready`: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"id":{}})", "invalid args `id` for command `zor_close_ready`: invalid type: map, expected u64"},
      {R"({"id":[]})", "invalid args `id` for command `zor_close_ready`: invalid type: sequence, expected u64"},
  };
  // Each case must be refused. A payload that is not an object, such as [1], reads as a missing
  // key, the same as {}.
  for (const auto& c : cases) {
    auto inv = call_with(*base::json::parse(c.args));
    auto id = Args(inv).u64("id");
    ASSERT_FALSE(id.has_value()) << c.args;
    EXPECT_EQ(id.error(), c.expected) << c.args;
  }
}

TEST(ArgsTest, AcceptsZeroAndLargestU64) {
  // 0 and 2^64−1 are the two bounds of u64. One past the upper bound reads as a float and is
  // refused, as shown above.
  for (const char* text : {R"({"id":0})", R"({"id":18446744073709551615})"}) {
    auto inv = call_with(*base::json::parse(text));
    EXPECT_TRUE(Args(inv).u64("id").has_value()) << text;
  }
}

TEST(ArgsTest, OtherNumberKinds) {
  auto inv = call_with(*base::json::parse(R"({"n":null,"i":-3,"f":2.5,"big":9223372036854775808,"s":"1"})"));
  Args args(inv);
  // A null member and an absent key both give none.
  EXPECT_EQ(args.optional_u64("n").value(), std::nullopt);
  EXPECT_EQ(args.optional_u64("absent").value(), std::nullopt);
  // This is 2^63: above the i64 range but within u64, so optional_u64 accepts it while
  // i64_from_json below refuses the same number.
  EXPECT_EQ(args.optional_u64("big").value(), 9223372036854775808u);
  EXPECT_EQ(args.optional_u64("i").error(),
            "invalid args `i` for command `zor_close_ready`: invalid value: integer `-3`, expected u64");
  // A number accepts integers as well as floats, never a text.
  EXPECT_EQ(args.number("i").value(), -3.0);
  EXPECT_EQ(args.number("f").value(), 2.5);
  EXPECT_EQ(args.number("s").error(),
            "invalid args `s` for command `zor_close_ready`: invalid type: string \"1\", expected f64");
  EXPECT_EQ(i64_from_json(*base::json::parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  // The i64 minimum itself, -2^63, is accepted.
  EXPECT_EQ(i64_from_json(*base::json::parse("-9223372036854775808")).value(), INT64_MIN);
}

TEST(ArgsTest, BytesPayloadIsRefusedNamingTheKey) {
  Invocation inv;
  inv.command = "zor_export_append";
  // The payload can hold raw bytes instead of JSON. Every reader then refuses with this text
  // naming the key, since bytes carry no named arguments.
  inv.payload = std::vector<std::uint8_t>{1, 2, 3};
  const std::string expected =
      "invalid args `id` for command `zor_export_append`: command zor_export_append expected a value for key id "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(Args(inv).text("id").error(), expected);
  // Optional arguments too: bytes are no object of named arguments.
  EXPECT_EQ(Args(inv).optional_u64("id").error(), expected);
}

TEST(ArgsTest, OptionalAbsentOrNullIsNone) {
  auto inv = call_with(*base::json::parse(R"({"a":null,"c":"x","d":true})"));
  Args args(inv);
  EXPECT_EQ(args.optional_text("a").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("b").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("c").value(), "x");
  EXPECT_EQ(args.optional_boolean("d").value(), true);
  // A boolean reader refuses a text value instead of treating it as none.
  EXPECT_FALSE(args.optional_boolean("c").has_value());
  // A required free value accepts null but not absence.
  EXPECT_TRUE(args.value("a").value().is_null());
  // value() gives the null of "a" but refuses the absent "b".
  EXPECT_FALSE(args.value("b").has_value());
}

TEST(ArgsTest, TextRefusesOtherKinds) {
  auto inv = call_with(*base::json::parse(R"({"key":5})"));
  EXPECT_EQ(Args(inv).text("key").error(),
            "invalid args `key` for command `zor_close_ready`: invalid type: integer `5`, expected a string");
}

// The view reads the text where it lies in the arguments, with the refusals
// of text().
TEST(ArgsTest, TextViewReadsInPlace) {
  auto inv = call_with(*base::json::parse(R"({"key":"abc","n":5})"));
  // member is the string stored in the payload itself.
  const auto& member = std::get<base::json::value>(inv.payload).at("key").as_string();
  auto view = Args(inv).text_view("key");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, "abc");
  // Equal data() pointers show that the view points into the payload rather than a copy, so it is
  // valid only while inv.payload lives.
  EXPECT_EQ(view->data(), member.data());
  EXPECT_EQ(Args(inv).text_view("n").error(), Args(inv).text("n").error());
  EXPECT_EQ(Args(inv).text_view("missing").error(), Args(inv).text("missing").error());
}

// A decoder that asks for repeats gets those inside its argument, relative
// to it; its refusal is wrapped like any other.
TEST(ArgsTest, DecodersThatAskSeeTheRepeatsOfTheirArgument) {
  Invocation inv;
  inv.command = "zor_native_commit";
  // Parsing records each repeated member in inv.repeated_members, while the value keeps the last
  // of a repeat, as x == 2 below shows.
  inv.payload = *base::json::parse(R"({"a":{"x":1,"x":2},"b":{"y":1,"y":2},"b/c":{}})", inv.repeated_members);
  auto refuse_repeats = [](const base::json::value&,
                           const base::json::RepeatedMembers& repeats) -> std::expected<int, std::string> {
    if (repeats.empty()) return 0;
    return std::unexpected("duplicate field `" + repeats.front().name + "` at \"" + repeats.front().object + "\"");
  };
  Args args(inv);
  // The repeat's object path is "" because paths are given relative to the argument "a".
  EXPECT_EQ(args.decode<int>("a", refuse_repeats).error(),
            "invalid args `a` for command `zor_native_commit`: duplicate field `x` at \"\"");
  EXPECT_EQ(args.decode_optional<int>("b", refuse_repeats).error(),
            "invalid args `b` for command `zor_native_commit`: duplicate field `y` at \"\"");
  // "b/c" starts with the name of "b", which has repeats, yet it sees none. The repeats of one
  // argument are therefore not handed to a key that merely begins with its name.
  EXPECT_EQ(args.decode<int>("b/c", refuse_repeats).value(), 0);
  // Decoders that do not ask see the merged value.
  auto x = args.decode<std::int64_t>("a", [](const base::json::value& v) { return i64_from_json(v.at("x")); });
  EXPECT_EQ(x.value(), 2);
}

}  // namespace
}  // namespace framework
