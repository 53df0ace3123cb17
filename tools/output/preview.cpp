/*
 * Turns a raw frame into packed RGB, joins two such pictures and writes RGB as PNG. The steps
 * share one layout, three bytes per pixel with no padding between rows, so each buffer passed in
 * must hold width x height x 3 bytes. WritePng builds a regular file as a temporary one and puts
 * it in place once encoding and flushing have succeeded; a device or FIFO is written directly.
 */
#include "tools/output/preview.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/output/temp_files.h"

namespace norbtool {
namespace {

uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 in 8.8 fixed point. Limited range: Y 16..235, chroma 16..240.
void ToRgb(int32_t y, int32_t u, int32_t v, bool full_range, uint8_t *rgb) {
    const int32_t d = u - 128;
    const int32_t e = v - 128;
    if (full_range) {
        const int32_t c = y * 256;
        rgb[0] = Clamp8((c + 359 * e + 128) >> 8);
        rgb[1] = Clamp8((c - 88 * d - 183 * e + 128) >> 8);
        rgb[2] = Clamp8((c + 454 * d + 128) >> 8);
    } else {
        // Adding 128 rounds to nearest before the shift. For y 81, u 90, v 240, c is 19370: red is
        // 65306 >> 8 = 255, green is 2 >> 8 = 0, and blue is -110 >> 8 = -1, which Clamp8 raises
        // to 0.
        const int32_t c = 298 * (y - 16);
        rgb[0] = Clamp8((c + 409 * e + 128) >> 8);
        rgb[1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
        rgb[2] = Clamp8((c + 516 * d + 128) >> 8);
    }
}

// Owned by the caller of WritePngRows, so that WritePng can still free the handles after a longjmp
// has cut the writing short.
struct PngWriteState {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// libpng reports errors by longjmp; keep the jump inside one plain function.
bool WritePngRows(PngWriteState *s, const std::vector<uint8_t> &rgb, int32_t width, int32_t height) {
    // An error in a libpng call below resumes here with a nonzero value. Create no object with a
    // destructor after this point, since the jump would skip it.
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_init_io(s->png, s->file);
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    for (int32_t row = 0; row < height; ++row) png_write_row(s->png, rgb.data() + static_cast<size_t>(row) * width * 3);
    png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

std::vector<uint8_t> FrameToRgb(const VideoFormat &format, const uint8_t *frame) {
    const int32_t w = format.width;
    const int32_t h = format.height;
    const int32_t cw = format.ChromaWidth();
    const uint8_t *y_plane = frame;
    const uint8_t *u_plane = frame + format.PlaneBytes(0);
    const uint8_t *v_plane = u_plane + format.PlaneBytes(1);
    // Without chroma planes, 128 makes both colour offsets zero and the picture grey; the u and v
    // pointers are then not read.
    const bool mono = format.chroma == Chroma::kMono;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            // Row 5, column 7 reads chroma row 2, column 3, as do the other pixels in rows 4 and
            // 5, columns 6 and 7.
            const size_t ci = static_cast<size_t>(row / 2) * cw + col / 2;
            const int32_t u = mono ? 128 : u_plane[ci];
            const int32_t v = mono ? 128 : v_plane[ci];
            ToRgb(y_plane[static_cast<size_t>(row) * w + col], u, v, format.full_range,
                  &rgb[(static_cast<size_t>(row) * w + col) * 3]);
        }
    }
    return rgb;
}

std::vector<uint8_t> SideBySide(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, int32_t width,
                                int32_t height, int32_t *out_width) {
    // For width 640 a row is 1288 pixels, or 3864 bytes, and the right picture starts at byte
    // 1944. The gutter keeps the zero fill and so is black.
    const int32_t ow = 2 * width + kPreviewGutter;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * height * 3, 0);
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t *dst = &out[static_cast<size_t>(row) * ow * 3];
        std::memcpy(dst, &before[row * row_bytes], row_bytes);
        std::memcpy(dst + (width + kPreviewGutter) * 3, &after[row * row_bytes], row_bytes);
    }
    *out_width = ow;
    return out;
}

bool WritePng(const std::string &path, const std::vector<uint8_t> &rgb, int32_t width, int32_t height,
              std::string *error) {
    bool in_place = false;
    const std::string target = RenameTarget(path, &in_place);
    std::string temp;
    const int fd = in_place ? open(path.c_str(), O_WRONLY) : CreateTempBeside(target, &temp);
    if (fd < 0) {
        *error = "cannot write preview " + path + ": " + std::strerror(errno);
        return false;
    }
    PngWriteState s;
    s.file = fdopen(fd, "wb");
    bool ok = s.file != nullptr;
    if (!ok) close(fd);
    if (ok) {
        s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        s.info = s.png != nullptr ? png_create_info_struct(s.png) : nullptr;
        ok = s.info != nullptr && WritePngRows(&s, rgb, width, height);
    }
    if (s.png != nullptr) png_destroy_write_struct(&s.png, s.info != nullptr ? &s.info : nullptr);
    // Into place while the file is open (an unnamed one is named through
    // it); a failed replacement removes the temporary name itself.
    bool reached_replace = false;
    if (ok && std::fflush(s.file) == 0 && !in_place) {
        reached_replace = true;
        ok = ReplaceWithTemp(fileno(s.file), temp, target);
    } else if (ok && !in_place) {
        ok = false;
    }
    // Saved before fclose can change it.
    const int write_errno = errno;
    if (s.file != nullptr && std::fclose(s.file) != 0 && ok) ok = false;
    if (!ok) {
        const int code = write_errno != 0 ? write_errno : errno;
        *error = "cannot write preview " + path + ": " + (code != 0 ? std::strerror(code) : "PNG encoder failed");
        // ReplaceWithTemp removes the name itself when its rename fails, so only earlier failures
        // leave one to unlink here; an unnamed file has none.
        if (!in_place && !reached_replace && !temp.empty()) unlink(temp.c_str());
    }
    if (!in_place) UnregisterTempFile(temp);
    return ok;
}

}  // namespace norbtool
