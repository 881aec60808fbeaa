/*
 * Turns PNG and JPEG bytes into RGBA pixels and back, and crops, resizes and greys the result. A
 * file read goes from extension to format, to bytes, to decoder; a write picks its encoder the
 * same way and stores the finished bytes. Both decoders read the header, check the size and only
 * then allocate pixels. Errors of libpng and libjpeg leave by longjmp, so their working state
 * lives in a struct owned by the caller of the function that calls setjmp. PNG encoding shares the
 * image read-only between threads, each filling its own strip.
 */
#include "image/image.hpp"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/io.hpp"
#include "platform/private_file.hpp"
#include "util/text.hpp"

namespace korvane {
namespace {

// The 64-bit parameters keep the product from wrapping for any 32-bit sides. With the default
// limits 32768x2048 is exactly 2^26 pixels and passes, while 32768x2049 is refused although each
// side is in range.
Status check_size(uint64_t width, uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) return fail("the image has no pixels");
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels)
    return fail("the image is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, more than the " + std::to_string(limits.max_pixels) + " (at most " +
                std::to_string(limits.max_side) + " a side) that are read");
  return {};
}

// ---- PNG ------------------------------------------------------------------------
// libpng decodes. It reports errors by longjmp to the setjmp of the call that failed;
// only plain data and objects reached through pointers live across it.

struct PngReadSource {
  // A view only: the caller's bytes must outlive the decode.
  std::string_view bytes;
  size_t offset = 0;
};

// A plain array, so that keeping a message allocates nothing just before the jump. An empty text
// means that libpng gave no message.
struct PngError {
  char text[256] = {};
};

// libpng requires that its error handler does not return; the jump lands in the setjmp branch of
// png_decode_into. A message longer than the array is cut.
void png_keep_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

// `offset` never passes the size, so the subtraction cannot wrap. With 100 bytes, 90 of them read,
// a request for 20 finds 10 left and fails before anything is copied; png_error does not return.
void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngReadSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->offset < length) png_error(png, "the file ends early");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// Lives in decode_png's frame, outside the function that is jumped back into, so its vectors and
// strings are destroyed normally after a failure. `refusal` is apart from `error` because a size
// refusal is reported without the "PNG: " prefix.
struct PngDecode {
  PngReadSource source;
  PngError error;
  RgbaImage image;
  std::vector<png_bytep> rows;
  std::string refusal;
};

bool png_decode_into(PngDecode& work, const ImageLimits& limits) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &work.error, png_keep_error, png_ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // Every later libpng error comes back to this branch, which frees the decoder state. If the info
  // struct could not be created there is none to pass on for freeing.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return false;
  }
  // libpng checks each side by itself; check_size below adds the limit on the total and must come
  // before the pixels are allocated.
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_read_fn(png, &work.source, png_read_memory);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (auto fits = check_size(width, height, limits); !fits) {
    work.refusal = fits.error();
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // These transforms bring every PNG colour type to 8-bit RGBA: palettes, small grey depths and
  // transparency chunks are expanded, 16-bit samples are cut to 8, grey becomes RGB, and an image
  // without alpha gets 255.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  (void)png_set_interlace_handling(png);
  // Must follow the transforms, since it makes png_get_rowbytes report the converted layout. A row
  // 100 pixels wide must then be 400 bytes; any other size would not match the row pointers set up
  // below.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  work.image.width = width;
  work.image.height = height;
  work.image.pixels.resize(work.image.row_bytes() * height);
  work.rows.resize(height);
  // The pointers go straight into `pixels`, which must not be resized until the read is over.
  // Having all rows at once lets png_read_image make the repeated passes of an interlaced file.
  for (png_uint_32 y = 0; y < height; ++y) work.rows[y] = &work.image.pixels[y * work.image.row_bytes()];
  png_read_image(png, work.rows.data());
  // Reads on to the end of the PNG, so an error after the last row still fails the decode.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

Result<RgbaImage> decode_png(std::string_view bytes, const ImageLimits& limits) {
  PngDecode work;
  work.source.bytes = bytes;
  if (!png_decode_into(work, limits)) {
    if (!work.refusal.empty()) return fail(work.refusal);
    return fail(work.error.text[0] != '\0' ? std::string("PNG: ") + work.error.text
                                           : std::string("PNG: cannot start the decoder"));
  }
  return std::move(work.image);
}

// Screenshots are encoded while an agent waits, and one thread of deflate is most of
// the time a 1080p screen takes. So PNG files are written here, not by libpng: the
// rows are cut into strips that are filtered and deflated on threads of their own, and
// the raw deflate streams, each ended on a byte boundary without closing the stream,
// are joined into one zlib stream (as pigz does).

void put_u32(std::string& out, uint32_t value) {
  // Most significant byte first, as PNG and the zlib trailer need: 300 is written as 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the type and the data. An empty chunk
// such as IEND therefore has length 0 and a CRC over its four type letters.
void put_chunk(std::string& out, const char type[4], std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put_u32(out, static_cast<uint32_t>(crc));
}

// The work order and the result of one thread. `first_row`, `rows` and `last` are set before the
// thread starts; the rest is written by filter_and_deflate and read after the threads have joined.
struct Strip {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool last = false;
  std::string deflated;
  // Checksum of the filtered bytes before compression; 1 is the Adler-32 of no data.
  uLong adler = 1;
  bool ok = false;
  bool translucent = false;  // a pixel with alpha below 255 was met
};

// Rows get the Sub filter (a byte minus the same channel of the pixel before) a few at a
// time into a small buffer that stays in the cache, and go to deflate from there. As
// RGB, a pixel that is not opaque stops the strip, for the caller to start over as RGBA.
void filter_and_deflate(const RgbaImage& image, size_t channels, Strip& strip) {
  constexpr uint32_t rows_at_once = 16;
  // One byte more than the pixels, for the filter type that starts each PNG row: 1920 RGB pixels
  // take 5761 bytes.
  size_t row_size = size_t(image.width) * channels + 1;
  z_stream stream{};
  // Negative window bits ask for raw deflate, with no header or checksum around it. encode_png
  // writes those once for the joined stream.
  if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  // The loop never hands deflate a second output buffer, so this one must hold the whole strip,
  // with some bytes on top of the bound for flushing.
  strip.deflated.resize(deflateBound(&stream, row_size * strip.rows) + 64 +
                        5 * (strip.rows / rows_at_once + 1));
  stream.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
  stream.avail_out = uInt(strip.deflated.size());
  std::vector<uint8_t> buffer(row_size * rows_at_once);
  bool ok = true;
  for (uint32_t done = 0; ok && done < strip.rows; done += rows_at_once) {
    uint32_t rows = std::min(rows_at_once, strip.rows - done);
    uint8_t* out = buffer.data();
    // The AND of all alpha values in the batch, which stays 255 only if each one is 255; a single
    // 254 clears a bit for good.
    uint8_t opaque = 255;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* in = image.pixel(0, strip.first_row + done + r);
      *out++ = 1;
      // Starts at zero for each row, so the first pixel is stored as it is and no row depends on
      // another. That is what lets strips be filtered separately. Differences wrap modulo 256: 10
      // after 250 is stored as 16, and the reader's addition wraps back to 10.
      uint8_t previous[4] = {0, 0, 0, 0};
      for (uint32_t x = 0; x < image.width; ++x, in += 4) {
        opaque &= in[3];
        for (size_t c = 0; c < channels; ++c) {
          *out++ = uint8_t(in[c] - previous[c]);
          previous[c] = in[c];
        }
      }
    }
    // Left before this batch reaches deflate. `ok` ends up false, but the caller looks at
    // `translucent` first and redoes all strips, because one PNG has a single colour type.
    if (channels == 3 && opaque != 255) {
      strip.translucent = true;
      break;
    }
    size_t length = size_t(out - buffer.data());
    strip.adler = adler32(strip.adler, buffer.data(), uInt(length));
    bool final_rows = done + rows == strip.rows;
    stream.next_in = buffer.data();
    stream.avail_in = uInt(length);
    // A strip of 40 rows goes in as 16, 16 and 8, and only the last batch flushes. The sync flush
    // ends an inner strip on a byte boundary with the stream still open; only the image's last
    // strip may write the final block.
    int flush = !final_rows ? Z_NO_FLUSH : strip.last ? Z_FINISH : Z_SYNC_FLUSH;
    int result = deflate(&stream, flush);
    // A full output buffer shows up as input left over or, when finishing, as a result other than
    // Z_STREAM_END.
    ok = stream.avail_in == 0 && (flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK);
  }
  strip.ok = ok && !strip.translucent;
  // The buffer was sized for the worst case; only the bytes actually written may be joined.
  strip.deflated.resize(stream.total_out);
  deflateEnd(&stream);
}

// ---- JPEG -----------------------------------------------------------------------

// libjpeg's errors end in a longjmp to the setjmp of the call that failed, with the
// message kept; warnings are dropped.
struct JpegError {
  // Must stay the first member: the handlers get a pointer to the manager and cast it back to the
  // whole struct.
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char text[JMSG_LENGTH_MAX] = {};
};

// libjpeg does not expect error_exit to return. The message is formatted before the jump because
// the decoder or encoder is destroyed after it.
void jpeg_keep_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->text);
  std::longjmp(error->jump, 1);
}

void jpeg_ignore_message(j_common_ptr, int) {}

// jpeg_std_error fills in the whole table, so the two replacements must come after it.
// format_message stays the library's own, which jpeg_keep_error calls.
jpeg_error_mgr* keep_errors(JpegError& error) {
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = jpeg_keep_error;
  manager->emit_message = jpeg_ignore_message;
  return manager;
}

// `manager` is first for the same reason as in JpegError: the callback casts the library's pointer
// back.
struct ScanGuard {
  jpeg_progress_mgr manager{};
  int max_scans = 0;
};

// libjpeg calls this as it works through the file. With a limit of 1000, the decode stops once
// scan 1001 is being read, leaving by the same jump as a library error.
void jpeg_count_scans(j_common_ptr cinfo) {
  auto* guard = reinterpret_cast<ScanGuard*>(cinfo->progress);
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > guard->max_scans) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(error->text, sizeof error->text, "more than %d scans", guard->max_scans);
    std::longjmp(error->jump, 1);
  }
}

// Allocated on the heap by decode_jpeg, so that everything changed after setjmp is reached through
// a reference and keeps its value after a jump.
struct JpegDecode {
  jpeg_decompress_struct cinfo{};
  JpegError error;
  ScanGuard guard;
  RgbaImage image;
  std::string size_refusal;
};

bool jpeg_decode_into(JpegDecode& work, std::string_view bytes, const ImageLimits& limits) {
  jpeg_decompress_struct& cinfo = work.cinfo;
  // The handlers and the jump target must be ready before jpeg_create_decompress, which can
  // already fail. `cinfo` starts zeroed, so destroying it is valid even then.
  cinfo.err = keep_errors(work.error);
  if (setjmp(work.error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Set after the create call, which clears the struct except for its error manager and client
  // data.
  work.guard.manager.progress_monitor = jpeg_count_scans;
  work.guard.max_scans = limits.max_jpeg_scans;
  cinfo.progress = &work.guard.manager;
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Only the header has been read here, so the size is judged before any memory is taken for
  // pixels.
  if (auto fits = check_size(cinfo.image_width, cinfo.image_height, limits); !fits) {
    work.size_refusal = fits.error();
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    // Uses the library's message field, so decode_jpeg reports it like any other JPEG error.
    std::snprintf(work.error.text, sizeof work.error.text, "CMYK colour is not supported");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Has to stand between reading the header, which picks a default output colour space, and the
  // start of decompression. The library sets the alpha byte to 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  work.image.width = cinfo.output_width;
  work.image.height = cinfo.output_height;
  work.image.pixels.resize(work.image.row_bytes() * work.image.height);
  // jpeg_read_scanlines advances `output_scanline`, which both ends the loop and picks the row to
  // write into.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &work.image.pixels[size_t(cinfo.output_scanline) * work.image.row_bytes()];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A size refusal is passed on as it is; other failures get the "JPEG: " prefix.
Result<RgbaImage> decode_jpeg(std::string_view bytes, const ImageLimits& limits) {
  auto work = std::make_unique<JpegDecode>();
  if (!jpeg_decode_into(*work, bytes, limits)) {
    if (!work->size_refusal.empty()) return fail(work->size_refusal);
    return fail(std::string("JPEG: ") + work->error.text);
  }
  return std::move(work->image);
}

struct JpegEncode {
  jpeg_compress_struct cinfo{};
  JpegError error;
  // Null makes jpeg_mem_dest allocate the output with malloc, which is why encode_jpeg releases it
  // with std::free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool jpeg_encode_into(JpegEncode& work, const RgbaImage& image, int quality) {
  jpeg_compress_struct& cinfo = work.cinfo;
  cinfo.err = keep_errors(work.error);
  if (setjmp(work.error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &work.buffer, &work.size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  // The fourth byte of each pixel is skipped, which is the conversion to RGB.
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;
  // The defaults depend on the input colour space, so they come after it; the quality comes after
  // the defaults, which would reset it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const, but the compressor only reads its input rows.
    auto row = const_cast<JSAMPROW>(&image.pixels[size_t(cinfo.next_scanline) * image.row_bytes()]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---- resizing ---------------------------------------------------------------------

struct Tap {
  // weights[k] belongs to source position first + k.
  uint32_t first = 0;
  std::vector<float> weights;
};

// For each output position along one axis, the source range and its normalised
// triangle weights; the support is one source pixel, widened by the reduction ratio.
std::vector<Tap> triangle_taps(uint32_t from, uint32_t to) {
  std::vector<Tap> taps(to);
  double ratio = double(from) / double(to);
  double scale = std::max(ratio, 1.0);
  double support = scale;
  for (uint32_t out = 0; out < to; ++out) {
    // Pixel centres lie at half positions. Shrinking 4 to 2 gives ratio 2, and output 0 has its
    // centre at 1.0. Its range -1 to 3 is clamped to sources 0, 1 and 2, with weights 0.75, 0.75
    // and 0.25; divided by their sum 1.75 they are about 0.43, 0.43 and 0.14.
    double centre = (out + 0.5) * ratio;
    int64_t left = std::clamp<int64_t>(int64_t(std::floor(centre - support)), 0, int64_t(from) - 1);
    // At least left + 1, so every tap has a weight and weights[0] below exists.
    int64_t right = std::clamp<int64_t>(int64_t(std::ceil(centre + support)), left + 1, int64_t(from));
    Tap& tap = taps[out];
    tap.first = static_cast<uint32_t>(left);
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      double distance = std::abs((double(i) + 0.5 - centre) / scale);
      double weight = std::max(0.0, 1.0 - distance);
      tap.weights.push_back(float(weight));
      sum += weight;
    }
    if (sum <= 0) {
      tap.weights.assign(tap.weights.size(), 0.0f);
      tap.weights[0] = 1.0f;
    } else {
      // Weights that sum to one keep a flat area at its level, also at the borders where the range
      // was cut short.
      for (float& w : tap.weights) w = float(w / sum);
    }
  }
  return taps;
}

uint8_t to_byte(float value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0l, 255l)); }

}  // namespace

// A dot before the last slash belongs to a folder: "a.b/shot" has no extension, and "shot." counts
// as having none either.
Result<ImageFormat> image_format_of(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  std::string extension = dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
                              ? std::string()
                              : ascii_lower(path.substr(dot + 1));
  if (extension == "png") return ImageFormat::png;
  if (extension == "jpg" || extension == "jpeg") return ImageFormat::jpeg;
  if (extension.empty()) return fail("the file name has no image extension");
  return fail("the image format \"" + extension + "\" is not supported");
}

// The caller's format decides and the bytes are not sniffed: a JPEG named ".png" fails in the PNG
// decoder.
Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format, const ImageLimits& limits) {
  return format == ImageFormat::png ? decode_png(bytes, limits) : decode_jpeg(bytes, limits);
}

Result<RgbaImage> read_image_file(const std::string& path, const ImageLimits& limits) {
  // Checked before reading, so a file with an unsupported name is never loaded.
  auto format = image_format_of(path);
  if (!format) return fail(format.error());
  auto bytes = read_limited(path, limits.max_file_bytes);
  if (!bytes) {
    // Looks at the path again only to word the error. The shift turns bytes into MiB: the default
    // limit reads as 256.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fail("no file at " + path);
    return fail("cannot read " + path + " (not a readable regular file of at most " +
                std::to_string(limits.max_file_bytes >> 20) + " MiB)");
  }
  return decode_image(*bytes, *format, limits);
}

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return fail("PNG: the image has no pixels");
  // Measured as RGBA, the larger of the two layouts, so the sizes stay within zlib's 32-bit counts
  // in either run.
  if ((size_t(image.width) * 4 + 1) * image.height > (size_t(1) << 31))
    return fail("PNG: the image is too large to encode");
  // Strips of at least 64 rows, at most one per core up to 4.
  uint32_t strips = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 4);
  // On four or more cores, 1080 rows allow 16 strips and get 4, 150 rows get 2, and 100 rows get
  // 1.
  strips = std::clamp<uint32_t>(image.height / 64, 1, strips);
  std::vector<Strip> parts;
  auto encode_strips = [&](size_t channels) {
    // Replaces all results, so the RGBA run keeps nothing of the RGB run.
    parts.assign(strips, Strip{});
    uint32_t rows_each = image.height / strips;
    for (uint32_t i = 0; i < strips; ++i) {
      parts[i].first_row = i * rows_each;
      // The last strip takes the remainder: 1081 rows in 4 strips are three of 270 and one of 271,
      // starting at row 810.
      parts[i].rows = i + 1 == strips ? image.height - parts[i].first_row : rows_each;
      parts[i].last = i + 1 == strips;
    }
    // Joined when the lambda returns, so `parts` is complete for the caller. The calling thread
    // does strip 0 itself.
    std::vector<std::jthread> workers;
    for (uint32_t i = 1; i < strips; ++i)
      workers.emplace_back([&, i] { filter_and_deflate(image, channels, parts[i]); });
    filter_and_deflate(image, channels, parts[0]);
  };
  // Screens are opaque: RGB first, RGBA only when a strip met a translucent pixel.
  size_t channels = 3;
  encode_strips(channels);
  if (std::any_of(parts.begin(), parts.end(), [](const Strip& s) { return s.translucent; }))
    encode_strips(channels = 4);
  // The zlib header: deflate with a 32 KiB window, and a second byte that makes the pair a
  // multiple of 31, as the format demands.
  std::string stream = {char(0x78), char(0x01)};
  uLong adler = 1;
  for (const auto& part : parts) {
    if (!part.ok) return fail("PNG: deflate failed");
    stream += part.deflated;
    // Combining needs the uncompressed length of the appended part, filter bytes included, so
    // `channels` must be that of the final run.
    adler = adler32_combine(adler, part.adler, z_off_t((size_t(image.width) * channels + 1) * part.rows));
  }
  put_u32(stream, static_cast<uint32_t>(adler));

  std::string header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  // Bit depth 8 and colour type 2 (RGB) or 6 (RGBA), then the standard compression and filter
  // methods and no interlacing.
  header += {char(8), char(channels == 3 ? 2 : 6), char(0), char(0), char(0)};
  std::string out = "\x89PNG\r\n\x1a\n";
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", stream);
  put_chunk(out, "IEND", {});
  return out;
}

Result<std::string> encode_jpeg(const RgbaImage& image, int quality) {
  if (image.width == 0 || image.height == 0) return fail("JPEG: the image has no pixels");
  auto work = std::make_unique<JpegEncode>();
  bool ok = jpeg_encode_into(*work, image, quality);
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(work->buffer), work->size);
  std::free(work->buffer);
  if (!ok) return fail(std::string("JPEG: ") + work->error.text);
  return out;
}

Status write_image_file(const std::string& path, const RgbaImage& image) {
  auto format = image_format_of(path);
  if (!format) return fail(format.error());
  // Encoded completely before the write, so an encoding error leaves the path untouched.
  auto bytes = *format == ImageFormat::png ? encode_png(image) : encode_jpeg(image, 90);
  if (!bytes) return fail(bytes.error());
  return write_private_file(path, *bytes);
}

// A corner outside the image gives an empty result. The size is clipped by subtraction because x +
// width could wrap: in an image 100 wide, x 90 with width 50 leaves 10 columns.
RgbaImage crop_image(const RgbaImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  RgbaImage out;
  if (x >= image.width || y >= image.height) return out;
  out.width = std::min(width, image.width - x);
  out.height = std::min(height, image.height - y);
  out.pixels.resize(out.row_bytes() * out.height);
  for (uint32_t row = 0; row < out.height; ++row)
    std::memcpy(&out.pixels[row * out.row_bytes()], image.pixel(x, y + row), out.row_bytes());
  return out;
}

namespace {

// Vertical pass into floats, then horizontal into bytes, over `Channels` interleaved
// channels of `from_width` x `from_height` into `to_width` x `to_height`.
template <size_t Channels>
void resize_channels(const uint8_t* source, uint32_t from_width, uint32_t from_height, uint8_t* dest_pixels,
                     uint32_t to_width, uint32_t to_height) {
  // `middle` has the target height but still the source width. It stays in floats so that values
  // are rounded only once, at the end.
  auto rows = triangle_taps(from_height, to_height);
  auto columns = triangle_taps(from_width, to_width);
  size_t source_row = size_t(from_width) * Channels;
  std::vector<float> middle(source_row * to_height);
  for (uint32_t y = 0; y < to_height; ++y) {
    float* dest = &middle[size_t(y) * source_row];
    const Tap& tap = rows[y];
    for (size_t k = 0; k < tap.weights.size(); ++k) {
      const uint8_t* src = &source[(tap.first + k) * source_row];
      float w = tap.weights[k];
      for (size_t i = 0; i < source_row; ++i) dest[i] += w * src[i];
    }
  }
  for (uint32_t y = 0; y < to_height; ++y) {
    const float* src = &middle[size_t(y) * source_row];
    uint8_t* dest = &dest_pixels[size_t(y) * to_width * Channels];
    for (uint32_t x = 0; x < to_width; ++x) {
      const Tap& tap = columns[x];
      float sum[Channels] = {};
      for (size_t k = 0; k < tap.weights.size(); ++k) {
        const float* p = &src[(tap.first + k) * Channels];
        for (size_t c = 0; c < Channels; ++c) sum[c] += tap.weights[k] * p[c];
      }
      for (size_t c = 0; c < Channels; ++c) dest[x * Channels + c] = to_byte(sum[c]);
    }
  }
}

}  // namespace

RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(out.row_bytes() * height);
  // The filter needs at least one source and one target pixel: its ratio divides by the target
  // size and its clamping needs a source position.
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  resize_channels<4>(image.pixels.data(), image.width, image.height, out.pixels.data(), width, height);
  return out;
}

// An empty source gives levels of zero at the size asked for.
GreyImage resize_triangle(const GreyImage& image, uint32_t width, uint32_t height) {
  GreyImage out;
  out.width = width;
  out.height = height;
  out.levels.resize(size_t(width) * height);
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  resize_channels<1>(image.levels.data(), image.width, image.height, out.levels.data(), width, height);
  return out;
}

// Pure red gives (2126 * 255 + 5000) / 10000 = 54, and white gives exactly 255. The largest sum
// fits easily in 32 bits.
GreyImage to_grey(const RgbaImage& image) {
  GreyImage out;
  out.width = image.width;
  out.height = image.height;
  out.levels.resize(size_t(image.width) * image.height);
  const uint8_t* p = image.pixels.data();
  // Rounded in integers: the weights are whole in ten-thousandths and sum to one.
  for (size_t i = 0; i < out.levels.size(); ++i, p += 4)
    out.levels[i] = static_cast<uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2] + 5000u) / 10000u);
  return out;
}

}  // namespace korvane
