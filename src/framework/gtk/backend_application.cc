/*
 * Defines a GtkApplication subclass that stores the launch's argument list as a bytestring-array
 * GVariant, plus a copy of the program name. new_backend_application fills both.
 * run_backend_application passes GApplication only the name. add_platform_data attaches the full
 * list when this process hands its launch to a running instance, and launch_arguments reads it
 * back there. Start-up tries to open the display and records the outcome in has_display.
 */
#include "framework/gtk/backend_application.h"

namespace framework::gtk {
namespace {

// The platform-data entry that carries a launch's arguments ("aay").
constexpr char kArgumentsKey[] = "launch-arguments";

struct BackendApplication {
  GtkApplication parent;
  GVariant* arguments;  // owned; "aay"
  char* program;        // owned; the program as launched, or null
  // Set only by start-up; an instance that never runs start-up keeps the zero GObject gave it.
  gboolean has_display;
};

struct BackendApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(BackendApplication, backend_application, GTK_TYPE_APPLICATION)

BackendApplication* backend_application_cast(gpointer application) {
  return G_TYPE_CHECK_INSTANCE_CAST(application, backend_application_get_type(), BackendApplication);
}

// Emitted only in the primary instance, while it registers.
void backend_application_startup(GApplication* application) {
  BackendApplication* self = backend_application_cast(application);
  // gtk_init_check returns FALSE instead of ending the process when no display can be opened.
  self->has_display = gtk_init_check(nullptr, nullptr);
  if (self->has_display) {
    G_APPLICATION_CLASS(backend_application_parent_class)->startup(application);
    return;
  }
  // GtkApplication's own start-up would end the process on the missing
  // display. GApplication's still runs, so that the registration completes and
  // the backend can report the failure as a start-up failure.
  G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->startup(application);
}

// Called in an instance that hands its launch over.
void backend_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(backend_application_parent_class)->add_platform_data(application, builder);
  BackendApplication* self = backend_application_cast(application);
  // Added beside the parent's entries under kArgumentsKey; launch_arguments looks it up by the
  // same key and type.
  if (self->arguments != nullptr) g_variant_builder_add(builder, "{sv}", kArgumentsKey, self->arguments);
}

void backend_application_finalize(GObject* object) {
  BackendApplication* self = backend_application_cast(object);
  if (self->arguments != nullptr) g_variant_unref(self->arguments);
  g_free(self->program);
  G_OBJECT_CLASS(backend_application_parent_class)->finalize(object);
}

void backend_application_class_init(BackendApplicationClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &backend_application_finalize;
  G_APPLICATION_CLASS(klass)->startup = &backend_application_startup;
  G_APPLICATION_CLASS(klass)->add_platform_data = &backend_application_add_platform_data;
}

void backend_application_init(BackendApplication*) {}

}  // namespace

GtkApplication* new_backend_application(const char* id, GApplicationFlags flags,
                                        const std::vector<std::string>& arguments) {
  gpointer object = g_object_new(backend_application_get_type(), "application-id", id, "flags", flags, nullptr);
  BackendApplication* self = backend_application_cast(object);
  // The pointers borrow from `arguments` only while the variant is built; an empty list gives an
  // empty array.
  std::vector<const char*> entries;
  for (const auto& argument : arguments) entries.push_back(argument.c_str());
  // ref_sink turns the floating reference into the one finalize drops.
  self->arguments = g_variant_ref_sink(
      g_variant_new_bytestring_array(entries.data(), static_cast<gssize>(entries.size())));
  self->program = arguments.empty() ? nullptr : g_strdup(arguments.front().c_str());
  return GTK_APPLICATION(object);
}

bool backend_application_has_display(GtkApplication* application) {
  return backend_application_cast(application)->has_display;
}

int run_backend_application(GtkApplication* application) {
  char* program = backend_application_cast(application)->program;
  // argv must end in a null entry; with no program, argc is 0 and argv holds only that terminator.
  char* argv[] = {program, nullptr};
  return g_application_run(G_APPLICATION(application), program != nullptr ? 1 : 0, argv);
}

std::vector<std::string> launch_arguments(GApplicationCommandLine* command_line) {
  std::vector<std::string> arguments;
  GVariant* platform_data = g_application_command_line_get_platform_data(command_line);
  // Null when the key is absent or holds another type, which sends the launch down the fallback
  // branch.
  GVariant* carried = platform_data == nullptr ? nullptr
                                               : g_variant_lookup_value(platform_data, kArgumentsKey,
                                                                        G_VARIANT_TYPE_BYTESTRING_ARRAY);
  if (carried != nullptr) {
    gsize count = 0;
    // The array points into `carried`, so the strings are copied before `carried` is released, and
    // only the array itself is freed.
    const gchar** entries = g_variant_get_bytestring_array(carried, &count);
    arguments.assign(entries, entries + count);
    g_free(entries);
    g_variant_unref(carried);
  } else {
    // A launch by another program: only the list GApplication passed on.
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &argc);
    arguments.assign(argv, argv + argc);
    g_strfreev(argv);
  }
  if (platform_data != nullptr) g_variant_unref(platform_data);
  return arguments;
}

}  // namespace framework::gtk
