/*
 * Holds three page scripts as JavaScript text and hands them out singly or as the standard set.
 * The first builds window.__ZOR__ on the bridge's window.__ZOR_INTERNALS__ and does nothing when
 * the bridge is absent or __ZOR__ already exists, so running it twice is harmless. Every call in
 * it passes through one replaceable transport: mocks.mockIPC swaps in a page callback and
 * clearMocks puts the bridge's invoke back. Command names take the form
 * "plugin:<plugin>|<command>". The deep-link and dialog scripts only extend __ZOR__ and return at
 * once without it, so they have effect only after the first has run.
 */
#include "framework/page_scripts.h"

namespace framework {
namespace {

// Everything here runs in the page. The modules only shape arguments and
// name commands; the native side decides what is admitted.
constexpr std::string_view kGlobalApi = R"js((function () {
  'use strict';
  const internals = window.__ZOR_INTERNALS__;
  if (!internals || window.__ZOR__) return;

  // --- core ---
  let transport = internals.invoke;
  function invoke(cmd, args = {}, options) {
    return transport(cmd, args, options);
  }
  const command = (plugin, name) => (args) => invoke(`plugin:${plugin}|${name}`, args || {});
  const core = {
    invoke,
    convertFileSrc: (filePath, protocol = 'asset') => internals.convertFileSrc(filePath, protocol),
    isNative: () => true,
  };

  // --- event ---
  async function unlistenFrom(event, eventId) {
    internals.removeListener(event, eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }
  async function listen(event, handler, options) {
    const target = (options && options.target) || { kind: 'Any' };
    const eventId = await invoke('plugin:event|listen', { event, target, handler: internals.nextHandlerId() });
    internals.addListener(event, eventId, handler);
    return () => unlistenFrom(event, eventId);
  }
  async function once(event, handler, options) {
    let unlisten = null;
    unlisten = await listen(event, (e) => {
      if (unlisten) unlisten();
      handler(e);
    }, options);
    return unlisten;
  }
  const event = {
    listen,
    once,
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload }),
    emitTo: (target, name, payload) => invoke('plugin:event|emit_to', { target, event: name, payload }),
  };

  // --- app ---
  const app = {
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    show: () => invoke('plugin:app|app_show'),
    hide: () => invoke('plugin:app|app_hide'),
    defaultWindowIcon: () => invoke('plugin:app|default_window_icon'),
  };

  // --- dpi ---
  class LogicalSize {
    constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
    toPhysical(scale) { return new PhysicalSize(this.width * scale, this.height * scale); }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(scale) { return new PhysicalPosition(this.x * scale, this.y * scale); }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  }
  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  // --- image ---
  class Image {
    constructor(rid) { this.rid = rid; }
    static async new(rgba, width, height) {
      return new Image(await invoke('plugin:image|new', { rgba: Array.from(rgba), width, height }));
    }
    static async fromBytes(bytes) {
      return new Image(await invoke('plugin:image|from_bytes', { bytes: Array.from(bytes) }));
    }
    static async fromPath(path) { return new Image(await invoke('plugin:image|from_path', { path })); }
    rgba() { return invoke('plugin:image|rgba', { rid: this.rid }); }
    size() { return invoke('plugin:image|size', { rid: this.rid }); }
  }
  const image = { Image };

  // --- menu ---
  const menuKind = (kind) => ({
    new: (options) => invoke('plugin:menu|new', { kind, options: options || {} }),
  });
  const menu = {
    Menu: menuKind('Menu'),
    Submenu: menuKind('Submenu'),
    MenuItem: menuKind('MenuItem'),
    CheckMenuItem: menuKind('Check'),
    IconMenuItem: menuKind('Icon'),
    PredefinedMenuItem: menuKind('Predefined'),
  };

  // --- mocks (for page tests: calls go to a page function instead) ---
  const mocks = {
    mockIPC(callback) {
      transport = async (cmd, args) => callback(cmd, args);
    },
    mockWindows(current) {
      window.__ZOR_MOCKED_WINDOW__ = current;
    },
    clearMocks() {
      transport = internals.invoke;
      delete window.__ZOR_MOCKED_WINDOW__;
    },
  };

  // --- path ---
  const BaseDirectory = {
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8,
    Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15,
    AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  };
  const directory = (dir) => () => invoke('plugin:path|resolve_directory', { directory: dir });
  const path = {
    BaseDirectory,
    sep: () => '/',
    delimiter: () => ':',
    appDataDir: directory(BaseDirectory.AppData),
    appConfigDir: directory(BaseDirectory.AppConfig),
    appCacheDir: directory(BaseDirectory.AppCache),
    appLocalDataDir: directory(BaseDirectory.AppLocalData),
    appLogDir: directory(BaseDirectory.AppLog),
    homeDir: directory(BaseDirectory.Home),
    tempDir: directory(BaseDirectory.Temp),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', { path: p, ext }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
  };

  // --- tray ---
  const tray = {
    TrayIcon: {
      new: (options) => invoke('plugin:tray|new', { options: options || {} }),
      getById: (id) => invoke('plugin:tray|get_by_id', { id }),
      removeById: (id) => invoke('plugin:tray|remove_by_id', { id }),
    },
  };

  // --- window, webview, webviewWindow ---
  const windowCommands = [
    'close', 'destroy', 'minimize', 'unminimize', 'maximize', 'unmaximize', 'toggle_maximize', 'show',
    'hide', 'set_focus', 'center', 'title', 'is_maximized', 'is_minimized', 'is_visible', 'is_focused',
    'inner_size', 'outer_size', 'scale_factor', 'request_user_attention',
  ];
  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  class Window {
    constructor(label) { this.label = label; }
    listen(name, handler) { return listen(name, handler, { target: { kind: 'Window', label: this.label } }); }
    once(name, handler) { return once(name, handler, { target: { kind: 'Window', label: this.label } }); }
    setTitle(title) { return invoke('plugin:window|set_title', { label: this.label, value: title }); }
    setSize(size) { return invoke('plugin:window|set_size', { label: this.label, value: size }); }
  }
  for (const name of windowCommands) {
    Window.prototype[camel(name)] = function () { return invoke(`plugin:window|${name}`, { label: this.label }); };
  }
  class Webview {
    constructor(window, label) { this.window = window; this.label = label; }
    listen(name, handler) { return listen(name, handler, { target: { kind: 'Webview', label: this.label } }); }
    once(name, handler) { return once(name, handler, { target: { kind: 'Webview', label: this.label } }); }
    close() { return invoke('plugin:webview|webview_close', { label: this.label }); }
    setZoom(value) { return invoke('plugin:webview|set_webview_zoom', { label: this.label, value }); }
    reparent(window) {
      return invoke('plugin:webview|reparent', { label: this.label, window: window.label || window });
    }
  }
  class WebviewWindow extends Window {}
  const currentLabels = () => window.__ZOR_MOCKED_WINDOW__
    ? { windowLabel: window.__ZOR_MOCKED_WINDOW__, webviewLabel: window.__ZOR_MOCKED_WINDOW__ }
    : internals.metadata;
  const windowModule = {
    Window,
    getCurrentWindow: () => new Window(currentLabels().windowLabel),
    getAllWindows: () => invoke('plugin:window|get_all_windows'),
  };
  const webview = {
    Webview,
    getCurrentWebview: () => {
      const labels = currentLabels();
      return new Webview(new Window(labels.windowLabel), labels.webviewLabel);
    },
    getAllWebviews: () => invoke('plugin:webview|get_all_webviews'),
  };
  const webviewWindow = {
    WebviewWindow,
    getCurrentWebviewWindow: () => new WebviewWindow(currentLabels().windowLabel),
  };

  window.__ZOR__ = {
    app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow, window: windowModule,
  };
})();
)js";

constexpr std::string_view kDeepLinkApi = R"js((function () {
  'use strict';
  const api = window.__ZOR__;
  if (!api) return;
  const invoke = api.core.invoke;
  api.deepLink = {
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (e) => handler(e.payload)),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
  };
})();
)js";

// Adds __ZOR__.dialog. messageArgs lets options be a plain string taken as the title:
// ask("Delete?", "Confirm") sends message "Delete?" and title "Confirm", with kind and both button
// labels undefined. It renames okLabel and cancelLabel to okButtonLabel and cancelButtonLabel, and
// coerces the message with String, so message(42) sends "42". open and save nest their options
// under "options", defaulting to {}.
constexpr std::string_view kDialogApi = R"js((function () {
  'use strict';
  const api = window.__ZOR__;
  if (!api) return;
  const invoke = api.core.invoke;
  const messageArgs = (message, options) => {
    const o = typeof options === 'string' ? { title: options } : (options || {});
    return { message: String(message), title: o.title, kind: o.kind, okButtonLabel: o.okLabel,
             cancelButtonLabel: o.cancelLabel };
  };
  api.dialog = {
    message: (message, options) => invoke('plugin:dialog|message', messageArgs(message, options)),
    ask: (message, options) => invoke('plugin:dialog|ask', messageArgs(message, options)),
    confirm: (message, options) => invoke('plugin:dialog|confirm', messageArgs(message, options)),
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
  };
})();
)js";

}  // namespace

// Each getter returns a view of a constant with static storage, so the view stays valid for the
// whole run. In the global script, Window gains one method per windowCommands entry, named through
// camel: "toggle_maximize" becomes toggleMaximize and sends only {label}. Image.new and fromBytes
// pass their bytes through Array.from so that a typed array travels as a plain array of numbers.
// While mockWindows is set, the current window and webview both take the mocked label instead of
// the bridge's metadata.
std::string_view global_api_script() { return kGlobalApi; }
// The deep-link script alone; it needs the global script to have run first in the same page.
std::string_view deep_link_api_script() { return kDeepLinkApi; }
// The dialog script alone; like the deep-link script, it extends __ZOR__ and is a no-op without
// it.
std::string_view dialog_api_script() { return kDialogApi; }

// Copies the three scripts into owning strings in the order global, deep-link, dialog. Run in that
// order, the two extensions find __ZOR__ already built; a different order would leave them
// returning early with nothing added.
std::vector<std::string> standard_page_scripts() {
  return {std::string(kGlobalApi), std::string(kDeepLinkApi), std::string(kDialogApi)};
}

}  // namespace framework
