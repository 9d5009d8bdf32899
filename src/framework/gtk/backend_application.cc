#include "framework/gtk/backend_application.h"

namespace framework::gtk {
namespace {

struct BackendApplication {
  GtkApplication parent;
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

void backend_application_class_init(BackendApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = &backend_application_startup;
}

void backend_application_init(BackendApplication*) {}

}  // namespace

GtkApplication* new_backend_application(const char* id, GApplicationFlags flags) {
  return GTK_APPLICATION(g_object_new(backend_application_get_type(), "application-id", id, "flags", flags, nullptr));
}

bool backend_application_has_display(GtkApplication* application) {
  return backend_application_cast(application)->has_display;
}

}  // namespace framework::gtk
