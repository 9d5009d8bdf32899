// A launch's arguments reach the running instance as given, through the
// platform data of the hand-over; GApplication's own list carries only the
// program.
#include "framework/gtk/backend_application.h"

#include <gtest/gtest.h>

namespace framework::gtk {
namespace {

using Arguments = std::vector<std::string>;

// The command line the primary instance would receive for `platform_data`
// (consumed when floating) and GApplication's argument list `argv`.
GApplicationCommandLine* command_line(GVariant* platform_data, const Arguments& argv) {
  std::vector<const char*> entries;
  for (const auto& entry : argv) entries.push_back(entry.c_str());
  GVariant* arguments = g_variant_new_bytestring_array(entries.data(), static_cast<gssize>(entries.size()));
  return G_APPLICATION_COMMAND_LINE(g_object_new(G_TYPE_APPLICATION_COMMAND_LINE, "arguments", arguments,
                                                 "platform-data", platform_data, nullptr));
}

// What the hand-over of a launch with `arguments` delivers.
Arguments handed_over(const Arguments& arguments) {
  GtkApplication* application = new_backend_application(nullptr, G_APPLICATION_NON_UNIQUE, arguments);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  G_APPLICATION_GET_CLASS(application)->add_platform_data(G_APPLICATION(application), &builder);
  g_object_unref(application);
  GApplicationCommandLine* received = command_line(g_variant_builder_end(&builder), {arguments.front()});
  Arguments out = launch_arguments(received);
  g_object_unref(received);
  return out;
}

TEST(LaunchArgumentsTest, ArriveAsGivenWhateverTheyLookLike) {
  const Arguments cases[] = {
      {"/usr/bin/zor-desktop"},
      {"zor", "zor-beta://auth/callback?code=x"},
      {"zor", "--", "zor-beta://auth/callback?code=x"},
      {"zor", "--gapplication-service"},
      {"zor", "--help", "-h", "--gapplication-app-id=x", "--gapplication-replace"},
      {"zor", "", "a b", "a|b", "\xff\xfe not text"},
  };
  for (const auto& arguments : cases) EXPECT_EQ(handed_over(arguments), arguments);
}

TEST(LaunchArgumentsTest, WithoutTheirEntryTheCommandLinesOwnListServes) {
  const Arguments argv{"other", "x"};
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // Absent, or of another type: not trusted as ours.
  GApplicationCommandLine* absent = command_line(g_variant_dict_end(&dict), argv);
  EXPECT_EQ(launch_arguments(absent), argv);
  g_object_unref(absent);

  g_variant_dict_init(&dict, nullptr);
  const char* strings[] = {"a", "b"};
  g_variant_dict_insert_value(&dict, "launch-arguments", g_variant_new_strv(strings, 2));
  GApplicationCommandLine* mistyped = command_line(g_variant_dict_end(&dict), argv);
  EXPECT_EQ(launch_arguments(mistyped), argv);
  g_object_unref(mistyped);
}

}  // namespace
}  // namespace framework::gtk
