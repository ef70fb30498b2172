/*
 * Turns icons from GTK's theme into square BGRA pixel buffers. An item's icon starts from a
 * Windows path, which is mapped to a host file whose icon GIO names; a theme icon starts from a
 * list of icon names. Both routes build their own theme object, pass the lookup result to load,
 * which consumes it, and have to_bitmap convert the picture. The item route yields premultiplied
 * pixels, while the theme route yields straight colour plus a separate mask. Failures come back as
 * HostError values.
 */
#include "tallowbee/platform/shell_icons.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "tallowbee/platform/path_mapping.h"

namespace tallowbee::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
// Holds exactly one GObject reference, so wrap only pointers whose reference the caller owns; a
// borrowed one would be released twice.
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// GTK's own theme, which GTK itself installs; a per-call object, since a shared one is not
// safe across threads.
constexpr const char* kThemeName = "Adwaita";

Owned<GtkIconTheme> new_theme() {
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_set_custom_theme(theme, kThemeName);
  return Owned<GtkIconTheme>(theme);
}

std::unexpected<HostError> failed(std::uint32_t code, const char* call) {
  return std::unexpected(HostError::from_win32(code, call));
}

// The picture scaled to size x size, as straight or premultiplied BGRA.
HostBitmap to_bitmap(GdkPixbuf* source, std::uint32_t size, bool premultiply) {
  const int edge = static_cast<int>(size);
  Owned<GdkPixbuf> scaled;
  GdkPixbuf* pixbuf = source;
  // `source` stays the caller's; `scaled` owns the resized copy and must live until the pixels are
  // read. A picture that is not square is stretched to fill the square.
  if (gdk_pixbuf_get_width(source) != edge || gdk_pixbuf_get_height(source) != edge) {
    scaled.reset(gdk_pixbuf_scale_simple(source, edge, edge, GDK_INTERP_BILINEAR));
    pixbuf = scaled.get();
  }
  HostBitmap out;
  out.width = edge;
  out.height = edge;
  out.bgra.assign(static_cast<std::size_t>(edge) * edge * 4, 0);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // Rows may be padded, so rows are stepped by stride, not by width times channels: three RGB
  // pixels take 9 bytes, but the row may take 12. The output has no padding.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < edge; ++y) {
    for (int x = 0; x < edge; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      std::uint8_t* q = &out.bgra[(static_cast<std::size_t>(y) * edge + x) * 4];
      // Without alpha there is no fourth byte; p[3] would belong to the next pixel, so the pixel
      // counts as opaque.
      const unsigned a = alpha ? p[3] : 255u;
      const auto channel = [&](unsigned c) {
        // Adding 127 rounds the division to nearest: c = 200 with a = 128 gives 25727 / 255 = 100.
        return static_cast<std::uint8_t>(premultiply ? (c * a + 127) / 255 : c);
      };
      // GdkPixbuf stores red first, so red and blue change places here.
      q[0] = channel(p[2]);
      q[1] = channel(p[1]);
      q[2] = channel(p[0]);
      q[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

// Takes over the caller's reference to `info` and drops it on success and failure alike, so
// callers must not use it afterwards. The returned picture has its own reference.
std::expected<Owned<GdkPixbuf>, HostError> load(GtkIconInfo* info) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, &error);
  g_object_unref(info);
  if (pixbuf == nullptr) {
    if (error) g_error_free(error);
    return failed(win32::kFileCorrupt, "gtk_icon_info_load_icon");
  }
  return Owned<GdkPixbuf>(pixbuf);
}

}  // namespace

std::expected<HostBitmap, HostError> item_icon_bitmap(std::string_view windows_path,
                                                      std::uint32_t size) {
  auto host = windows_path_to_host(windows_path);
  if (!host) return std::unexpected(host.error().host_error());
  Owned<GFile> file(g_file_new_for_path(host->c_str()));
  GError* error = nullptr;
  Owned<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON,
                                          G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) {
    // The error must be classified before it is freed; the two flags then choose the code below.
    const bool missing = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    const bool denied = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
    if (error) g_error_free(error);
    return failed(missing  ? win32::kFileNotFound
                  : denied ? win32::kAccessDenied
                           : win32::kGenFailure,
                  "g_file_query_info");
  }
  // The icon is borrowed from `info`, so it is not wrapped in Owned, and `info` must outlive the
  // lookup.
  GIcon* icon = g_file_info_get_icon(info.get());
  if (icon == nullptr) return failed(win32::kNotFound, "gtk_icon_theme_lookup_by_gicon");
  auto theme = new_theme();
  GtkIconInfo* found = gtk_icon_theme_lookup_by_gicon(theme.get(), icon, static_cast<gint>(size),
                                                      GTK_ICON_LOOKUP_FORCE_SIZE);
  if (found == nullptr) return failed(win32::kNotFound, "gtk_icon_theme_lookup_by_gicon");
  auto pixbuf = load(found);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  return to_bitmap(pixbuf->get(), size, true);
}

std::expected<HostIcon, HostError> theme_icon(std::span<const std::string_view> names,
                                              std::uint32_t size) {
  // GTK needs null-terminated strings, which a string_view does not promise. `list` points into
  // these copies, so `owned` must stay unchanged until the lookup is done.
  std::vector<std::string> owned(names.begin(), names.end());
  std::vector<const gchar*> list;
  for (const auto& n : owned) list.push_back(n.c_str());
  list.push_back(nullptr);
  auto theme = new_theme();
  GtkIconInfo* found = gtk_icon_theme_choose_icon(theme.get(), list.data(), static_cast<gint>(size),
                                                  GTK_ICON_LOOKUP_FORCE_SIZE);
  if (found == nullptr) return failed(win32::kNotFound, "gtk_icon_theme_choose_icon");
  auto pixbuf = load(found);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  HostIcon icon;
  icon.color = to_bitmap(pixbuf->get(), size, false);
  HostBitmap mask = icon.color;
  for (std::size_t i = 0; i < mask.bgra.size(); i += 4) {
    // The mask is white where the colour is fully transparent and black elsewhere; even an alpha
    // of 1 counts as part of the picture.
    const std::uint8_t value = icon.color.bgra[i + 3] == 0 ? 0xFF : 0;
    mask.bgra[i] = mask.bgra[i + 1] = mask.bgra[i + 2] = value;
    mask.bgra[i + 3] = 0;
  }
  icon.mask = std::move(mask);
  return icon;
}

}  // namespace tallowbee::platform
