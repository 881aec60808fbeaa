/*
 * Lists monitors, derives the display scale and captures pixels as 8-bit RGBA. Both capture
 * functions end in capture_of, which tries shared memory first, clears the error that attempt may
 * have left and falls back to GetImage; on either way to_rgba converts the image by its channel
 * masks. Shared-memory segments come from a process-wide pool under a mutex and return to it after
 * the capture. The server reports errors late, so a capture request is followed by a sync before
 * its pixels are used.
 */
#include "platform/x11/screen.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#undef Status

#include "platform/x11/xfree.hpp"

namespace korvane {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Copies the name out of Xlib's buffer, which is then released. None, or a name the server does
// not give, becomes an empty string.
std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
  return name ? std::string(name.get()) : std::string();
}

// A channel of a pixel value scaled to 8 bits.
struct Channel {
  unsigned long mask;
  int shift;
  int bits;

  // Mask 0x07e0 gives shift 5 and 6 bits. An empty mask would count as many trailing zeros as the
  // type has bits, which is no valid shift, so it gets 0.
  explicit Channel(unsigned long m)
      : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), bits(std::popcount(m)) {}
  uint8_t of(unsigned long pixel) const {
    if (bits == 0) return 0;
    unsigned long value = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    unsigned long top = (1ul << bits) - 1;
    // Narrow channels are stretched so that their maximum becomes 255, and half of `top` is added
    // to round to nearest: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255, where a
    // plain shift would stop at 248.
    return static_cast<uint8_t>((value * 255 + top / 2) / top);
  }
};

Result<RgbaImage> to_rgba(XImage* image, const Visual* visual) {
  // In the other visual classes a pixel is an index into a colour map, so masks cannot split it
  // into channels.
  if (visual->c_class != TrueColor && visual->c_class != DirectColor)
    return fail("unsupported visual: only true-colour screens can be captured");
  // The image of a pixmap names no visual, so its colour masks are left empty.
  if (image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0) {
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  RgbaImage out;
  out.width = static_cast<uint32_t>(image->width);
  out.height = static_cast<uint32_t>(image->height);
  out.pixels.resize(out.row_bytes() * out.height);
  uint8_t* dest = out.pixels.data();
  bool little_host = std::endian::native == std::endian::little;
  bool common = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                image->blue_mask == 0xff && (image->byte_order == LSBFirst) == little_host;
  if (common) {
    // The usual 24-bit screen: bytes B, G, R, unused in memory order.
    for (uint32_t y = 0; y < out.height; ++y) {
      // Rows are found through bytes_per_line, which may be larger than width * 4 when rows are
      // padded.
      const auto* row = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
      for (uint32_t x = 0; x < out.width; ++x, row += 4, dest += 4) {
        dest[0] = row[2];
        dest[1] = row[1];
        dest[2] = row[0];
        // The source's fourth byte belongs to none of the three masks, so its value is dropped and
        // the result is opaque.
        dest[3] = 255;
      }
    }
    return out;
  }
  Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x, dest += 4) {
      // XGetPixel copes with the image's byte order and pixel size, at the price of a call for
      // each pixel.
      unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      dest[0] = red.of(pixel);
      dest[1] = green.of(pixel);
      dest[2] = blue.of(pixel);
      dest[3] = 255;
    }
  }
  return out;
}

// Shared-memory segments kept between captures. The first capture into a new segment
// faults in every page on both sides (the server's writes and our reads), which costs
// more than the capture itself; a kept segment is only attached anew by each
// connection. Each segment is marked removed at once, so it goes with the process.
class SegmentPool {
 public:
  struct Segment {
    int id = -1;
    char* address = nullptr;
    size_t size = 0;
  };

  // Gives the first kept segment that is large enough and removes it from the list, so two
  // captures at the same time cannot get the same one. It may be larger than asked for; `size`
  // keeps its real size for later requests. When none fits, a new one is made outside the lock.
  std::optional<Segment> take(size_t size) {
    {
      std::lock_guard lock(lock_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->size >= size) {
          Segment found = *it;
          free_.erase(it);
          return found;
        }
      }
    }
    Segment fresh;
    fresh.id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (fresh.id < 0) return std::nullopt;
    fresh.address = static_cast<char*>(shmat(fresh.id, nullptr, 0));
    // Done before the check below, so a failed attach leaves no segment behind either. Linux still
    // lets a segment marked this way be attached, which the server does later for XShmAttach, and
    // frees it when the last attachment goes.
    shmctl(fresh.id, IPC_RMID, nullptr);
    if (fresh.address == reinterpret_cast<char*>(-1)) return std::nullopt;
    fresh.size = size;
    return fresh;
  }

  // Keeps the two most recent segments.
  void give(Segment segment) {
    std::lock_guard lock(lock_);
    // Newest first, so the loop drops the segment returned longest ago. Segments too small for the
    // current captures leave the pool this way.
    free_.insert(free_.begin(), segment);
    while (free_.size() > 2) {
      shmdt(free_.back().address);
      free_.pop_back();
    }
  }

 private:
  std::mutex lock_;  // guards free_
  std::vector<Segment> free_;
};

SegmentPool& segments() {
  static SegmentPool pool;
  return pool;
}

// Shared memory saves the copy through the socket; any failure answers nothing and the
// caller falls back to GetImage (a remote server, another IPC namespace, no extension).
std::optional<RgbaImage> shm_capture(X11Display& display, Drawable drawable, Visual* visual, int depth,
                                     const ScreenArea& area) {
  Display* dpy = display.get();
  if (!XShmQueryExtension(dpy)) return std::nullopt;
  XShmSegmentInfo info{};
  ImagePtr image(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info,
                                 area.width, area.height));
  if (!image) return std::nullopt;
  // XShmCreateImage was given no data: it only laid the image out. The size comes from its
  // bytes_per_line, which includes any row padding.
  auto segment = segments().take(size_t(image->bytes_per_line) * image->height);
  if (!segment) return std::nullopt;
  info.shmid = segment->id;
  info.shmaddr = image->data = segment->address;
  info.readOnly = False;

  std::optional<RgbaImage> result;
  // XShmAttach only queues the request. A server that cannot reach the segment says so during the
  // sync, so both must succeed.
  bool attached = XShmAttach(dpy, &info) && display.sync();
  // A reused segment still holds an earlier capture, so nothing is converted until the sync has
  // confirmed that the server filled it.
  if (attached && XShmGetImage(dpy, drawable, image.get(), area.x, area.y, AllPlanes) && display.sync()) {
    if (auto converted = to_rgba(image.get(), visual)) result = std::move(*converted);
  }
  if (attached) XShmDetach(dpy, &info);
  // The pixels belong to the pooled segment, so the image lets go of them before another capture
  // can take the segment.
  image->data = nullptr;
  segments().give(*segment);
  return result;
}

// Shared memory first, then a plain GetImage.
Result<RgbaImage> capture_of(X11Display& display, Drawable drawable, Visual* visual, int depth,
                             const ScreenArea& area) {
  auto shared = shm_capture(display, drawable, visual, depth, area);
  (void)display.take_error();  // what the shared-memory attempt met is not our answer
  if (shared) return std::move(*shared);
  ImagePtr image(
      XGetImage(display.get(), drawable, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap));
  // The server's own reason is asked for first; the general message below is left for a null image
  // without an error.
  if (auto status = display.sync(); !status) return fail(status.error());
  if (!image) return fail("GetImage failed");
  return to_rgba(image.get(), visual);
}

}  // namespace

Result<std::vector<Monitor>> list_monitors(X11Display& display) {
  Display* dpy = display.get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The minor version counts only within major 1: 1.4 is refused, while 2.0 passes although its
  // minor is below 5.
  bool randr15 = XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
  std::vector<Monitor> monitors;
  if (!randr15) {
    ScreenArea whole = root_area(display);
    monitors.push_back({"screen", 0, 0, whole.width, whole.height, true});
    return monitors;
  }
  int count = 0;
  // True asks for active monitors only. The array is one block, freed as a whole by
  // XRRFreeMonitors.
  std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> info(
      XRRGetMonitors(dpy, display.root(), True, &count), &XRRFreeMonitors);
  if (auto status = display.sync(); !status) return fail(status.error());
  if (!info) count = 0;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = info.get()[i];
    monitors.push_back({atom_name(dpy, m.name), m.x, m.y, static_cast<uint32_t>(m.width),
                        static_cast<uint32_t>(m.height), m.primary != 0});
  }
  return monitors;
}

std::optional<double> scale_from_resources(std::string_view resources) {
  if (resources.empty()) return std::nullopt;
  XrmInitialize();
  // A string_view need not end in a null character, which XrmGetStringDatabase relies on, hence
  // the copy.
  std::string text(resources);
  XrmDatabase db = XrmGetStringDatabase(text.c_str());
  if (db == nullptr) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  std::optional<double> scale;
  // The value points into the database, so it is parsed before the database is destroyed.
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    std::string_view dpi(value.addr);
    while (!dpi.empty() && (dpi.front() == ' ' || dpi.front() == '\t')) dpi.remove_prefix(1);
    while (!dpi.empty() && (dpi.back() == ' ' || dpi.back() == '\t')) dpi.remove_suffix(1);
    double number = 0;
    auto [end, error] = std::from_chars(dpi.data(), dpi.data() + dpi.size(), number);
    // The whole value must be a number: "144" gives 1.5, while "144dpi" stops the parse early and
    // leaves the scale unset. from_chars also accepts "inf" and "nan", which isfinite turns away.
    if (error == std::errc() && end == dpi.data() + dpi.size() && std::isfinite(number) && number > 0)
      scale = number / 96.0;
  }
  XrmDestroyDatabase(db);
  return scale;
}

std::optional<double> display_scale(X11Display& display) {
  const char* resources = XResourceManagerString(display.get());
  return scale_from_resources(resources != nullptr ? resources : "");
}

ScreenArea root_area(X11Display& display) {
  Display* dpy = display.get();
  return {0, 0, static_cast<uint32_t>(DisplayWidth(dpy, display.screen())),
          static_cast<uint32_t>(DisplayHeight(dpy, display.screen()))};
}

Result<RgbaImage> capture_area(X11Display& display, const ScreenArea& area) {
  ScreenArea whole = root_area(display);
  // GetImage fails for an area that leaves the root window, so it is refused here with a readable
  // message. The sums are made in 64 bits and cannot wrap. On a screen 1920 wide, x 1900 with
  // width 20 fits and width 21 does not.
  if (area.width == 0 || area.height == 0 || area.x < 0 || area.y < 0 ||
      uint64_t(area.x) + area.width > whole.width || uint64_t(area.y) + area.height > whole.height)
    return fail("area " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                std::to_string(area.x) + "+" + std::to_string(area.y) + " is not inside the " +
                std::to_string(whole.width) + "x" + std::to_string(whole.height) + " screen");
  Display* dpy = display.get();
  return capture_of(display, display.root(), DefaultVisual(dpy, display.screen()),
                    DefaultDepth(dpy, display.screen()), area);
}

Result<RgbaImage> capture_drawable(X11Display& display, X11Window drawable, unsigned long visual_id,
                                   int depth, const ScreenArea& area) {
  XVisualInfo wanted{};
  // A window's pixmap need not use the screen's default visual, so the visual is looked up by its
  // id; to_rgba takes the class and, where needed, the masks from it.
  wanted.visualid = visual_id;
  int count = 0;
  std::unique_ptr<XVisualInfo, XFreeDeleter> found(
      XGetVisualInfo(display.get(), VisualIDMask, &wanted, &count));
  if (!found || count < 1) return fail("unknown visual");
  return capture_of(display, drawable, found->visual, depth, area);
}

}  // namespace korvane
