// A GStreamer source element for "asset:" URLs, loaded into WebKit's web
// processes so that <video> and <audio> can play and seek files of the asset
// scope. It owns no policy: the backend decides each file and passes an open
// descriptor (asset_media_protocol.h); the element reads it at the offsets
// the pipeline asks for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gio/gio.h>
#include <gio/gunixconnection.h>
#include <gio/gunixsocketaddress.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include "framework/gtk/asset_media_protocol.h"

namespace {

using framework::gtk::kAssetMediaForbidden;
using framework::gtk::kAssetMediaOk;
using framework::gtk::kAssetMediaSocketVariable;
using framework::gtk::kAssetMediaStatusBytes;

// Holds the URI set through the URI handler, the descriptor received from the backend (-1 when
// none is open) and the file size read at start.
struct AssetSource {
  GstBaseSrc parent;
  gchar* uri;
  int fd;
  guint64 size;
};
struct AssetSourceClass {
  GstBaseSrcClass parent_class;
};

void asset_source_uri_handler_init(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(AssetSource, asset_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, asset_source_uri_handler_init))

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Works because the GStreamer base struct is the first member, so every object pointer of this
// type has the same address.
AssetSource* self_of(gpointer object) { return reinterpret_cast<AssetSource*>(object); }

// Asks the backend for the file; returns its descriptor or -1 with the
// element error posted.
int open_through_backend(AssetSource* self) {
  // The variable is inherited from the backend. Without it, or with no URI set, the element has
  // nothing to ask for.
  const char* socket_name = std::getenv(kAssetMediaSocketVariable);
  if (socket_name == nullptr || self->uri == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("asset files are not available here"), (nullptr));
    return -1;
  }
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new_with_type(socket_name, -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT);
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (connection == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("cannot reach the asset service"), ("%s", error->message));
    g_error_free(error);
    return -1;
  }
  // One request per connection: the URI and a newline go out, and exactly four status bytes come
  // back.
  const std::string request = std::string(self->uri) + "\n";
  // One byte longer than the status and zeroed, so the status compares as a C string against the
  // constants.
  char status[kAssetMediaStatusBytes + 1] = {};
  gsize got = 0;
  int fd = -1;
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  // A write or read failure, or fewer than four status bytes, is reported as no answer.
  if (g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr) &&
      g_input_stream_read_all(input, status, kAssetMediaStatusBytes, &got, nullptr, nullptr) &&
      got == kAssetMediaStatusBytes) {
    // Comparing the string_view with the char array reads up to the terminating zero, which means
    // exactly the four status bytes.
    if (kAssetMediaOk == status) {
      fd = g_unix_connection_receive_fd(G_UNIX_CONNECTION(connection), nullptr, nullptr);
      if (fd < 0) GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("no file from the asset service"), (nullptr));
    } else if (kAssetMediaForbidden == status) {
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_AUTHORIZED, ("not in the asset scope: %s", self->uri), (nullptr));
    } else {
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("no such asset file: %s", self->uri), (nullptr));
    }
  } else {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("the asset service did not answer"), (nullptr));
  }
  g_object_unref(connection);
  return fd;
}

// Called when the element starts. It gets the descriptor and records the size, so get_size and
// fill can answer from them.
gboolean asset_source_start(GstBaseSrc* base) {
  AssetSource* self = self_of(base);
  self->fd = open_through_backend(self);
  if (self->fd < 0) return FALSE;
  struct stat info {};
  if (fstat(self->fd, &info) != 0) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("cannot read the asset file"), ("%s", g_strerror(errno)));
    close(self->fd);
    self->fd = -1;
    return FALSE;
  }
  // The size is taken once, and fill stops at it even if the file grows afterwards.
  self->size = static_cast<guint64>(info.st_size);
  return TRUE;
}

gboolean asset_source_stop(GstBaseSrc* base) {
  AssetSource* self = self_of(base);
  if (self->fd >= 0) close(self->fd);
  self->fd = -1;
  return TRUE;
}

// Reports the size only while a file is open; otherwise the base source treats the size as
// unknown.
gboolean asset_source_get_size(GstBaseSrc* base, guint64* size) {
  AssetSource* self = self_of(base);
  if (self->fd < 0) return FALSE;
  *size = self->size;
  return TRUE;
}

// Always seekable, since fill reads with pread at any offset the pipeline asks for.
gboolean asset_source_is_seekable(GstBaseSrc*) { return TRUE; }

// Fills the asked range with pread, retrying on EINTR and looping on short reads. For example,
// with size 1000, offset 900 and length 4096, it fills 100 bytes, shrinks the buffer to 100 and
// marks offsets 900 to 1000.
GstFlowReturn asset_source_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  AssetSource* self = self_of(base);
  if (offset >= self->size) return GST_FLOW_EOS;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize filled = 0;
  while (filled < length) {
    const ssize_t n = pread(self->fd, map.data + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, ("cannot read the asset file"), ("%s", g_strerror(errno)));
      return GST_FLOW_ERROR;
    }
    // End of file came before the asked length, so the bytes read so far are kept.
    if (n == 0) break;
    filled += static_cast<gsize>(n);
  }
  gst_buffer_unmap(buffer, &map);
  // Nothing was read at all, for example because the file shrank below offset after start, so the
  // stream ends.
  if (filled == 0) return GST_FLOW_EOS;
  gst_buffer_resize(buffer, 0, static_cast<gssize>(filled));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + filled;
  return GST_FLOW_OK;
}

// Also closes a descriptor that is still open if the element is destroyed without stop.
void asset_source_finalize(GObject* object) {
  AssetSource* self = self_of(object);
  g_free(self->uri);
  if (self->fd >= 0) close(self->fd);
  G_OBJECT_CLASS(asset_source_parent_class)->finalize(object);
}

// Hooks the base source's start, stop, size, seek and fill steps. The element produces raw bytes
// through one always-present source pad.
void asset_source_class_init(AssetSourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_source_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Asset scope source", "Source/File",
                                        "Reads files of the application's asset scope", "ZOR-");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = asset_source_start;
  base->stop = asset_source_stop;
  base->get_size = asset_source_get_size;
  base->is_seekable = asset_source_is_seekable;
  base->fill = asset_source_fill;
}

// Byte format makes the base source pass byte offsets and lengths to fill.
void asset_source_init(AssetSource* self) {
  self->uri = nullptr;
  self->fd = -1;
  self->size = 0;
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_BYTES);
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

// This null-terminated list is how GStreamer learns that the element handles asset URIs.
const gchar* const* uri_protocols(GType) {
  static const gchar* const kProtocols[] = {"asset", nullptr};
  return kProtocols;
}

gchar* uri_get(GstURIHandler* handler) { return g_strdup(self_of(handler)->uri); }

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  AssetSource* self = self_of(handler);
  // The URI can change only below PAUSED, because by then start has already opened the file for
  // the old URI.
  if (GST_STATE(self) >= GST_STATE_PAUSED) {
    g_set_error_literal(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the source is already running");
    return FALSE;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

void asset_source_uri_handler_init(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uri_type;
  handler->get_protocols = uri_protocols;
  handler->get_uri = uri_get;
  handler->set_uri = uri_set;
}

// Primary rank makes this element the one chosen when a pipeline needs a source for an asset URI.
gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "zorassetsrc", GST_RANK_PRIMARY, asset_source_get_type());
}

}  // namespace

#define PACKAGE "zor-desktop"
// Exports the plug-in description that GStreamer reads when it loads this library, with
// plugin_init as its entry point.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zorasset, "Asset scope source for the ZOR- desktop shell",
                  plugin_init, "0.6.40", "Proprietary", "zor-desktop", "https://localhost/")
