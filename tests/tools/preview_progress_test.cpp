// The before/after preview (BT.601 to RGB, PNG) and the progress display.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_test_util.h"
#include "tools/output/preview.h"
#include "tools/cli/progress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One-pixel-chroma frame of 2 x 2 luma pixels, converted.
Bytes Convert(int y, int u, int v, bool full_range) {
    norbtool::VideoFormat f;
    f.width = 2;
    f.height = 2;
    f.full_range = full_range;
    // The planes lie one after the other without padding: four luma bytes, then one U and one V
    // that all four pixels share. The result is 2 x 2 pixels of three bytes, 12 in all.
    const Bytes frame = {static_cast<uint8_t>(y), static_cast<uint8_t>(y), static_cast<uint8_t>(y),
                         static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(v)};
    return norbtool::FrameToRgb(f, frame.data());
}

// Chroma of 128 makes both colour differences zero, so all three channels equal the scaled luma
// and the whole result is one repeated value. The sweep after these points steps chroma by 15 and
// so passes 128 by (120, then 135); only the fixed points test exact neutral grey.
TEST(Preview, Bt601ToRgbInBothRanges) {
    // Fixed points of the matrix.
    EXPECT_EQ(Convert(16, 128, 128, false), Bytes(12, 0));
    EXPECT_EQ(Convert(235, 128, 128, false), Bytes(12, 255));
    EXPECT_EQ(Convert(0, 128, 128, true), Bytes(12, 0));
    EXPECT_EQ(Convert(255, 128, 128, true), Bytes(12, 255));
    EXPECT_EQ(Convert(128, 128, 128, true), Bytes(12, 128));
    // Everywhere else the BT.601 equations in floating point, to one level.
    for (int y = 0; y < 256; y += 17)
        for (int u = 0; u < 256; u += 15)
            for (int v = 0; v < 256; v += 15)
                for (bool full : {false, true}) {
                    // Limited range stretches luma 16..235 and chroma 16..240 to the full scale: y
                    // = 235 gives 219 * 255 / 219 = 255, and y = 0 gives about -18.6, which the
                    // clamp below brings to 0.
                    const double yy = full ? y : (y - 16) * 255.0 / 219.0;
                    const double d = (u - 128) * (full ? 1.0 : 255.0 / 224.0);
                    const double e = (v - 128) * (full ? 1.0 : 255.0 / 224.0);
                    const double rgb[3] = {yy + 1.402 * e, yy - 0.344136 * d - 0.714136 * e, yy + 1.772 * d};
                    const Bytes got = Convert(y, u, v, full);
                    for (int k = 0; k < 3; ++k) {
                        // Many swept combinations lie outside the RGB cube, so the expected value
                        // saturates: full range with y = 255 and v = 255 gives a red of about 433,
                        // wanted as 255.
                        const double want = std::min(255.0, std::max(0.0, rgb[k]));
                        EXPECT_LE(std::fabs(got[k] - want), 1.0)
                            << "yuv " << y << " " << u << " " << v << (full ? " full" : " limited") << " channel " << k;
                    }
                }
}

TEST(Preview, ChromaCoversTwoByTwoAndLumaOnlyIsGrey) {
    norbtool::VideoFormat f;
    f.width = 3;
    f.height = 3;  // chroma 2 x 2
    // Luma 126 in limited range is 110 * 255 / 219, about 128.1, hence the 128 expected wherever
    // chroma is neutral.
    Bytes frame(9, 126);
    // Four U samples, then four V. Only the first row of U differs from neutral: 100 for columns 0
    // and 1, 150 for column 2, which lowers and raises blue there.
    frame.insert(frame.end(), {100, 150, 128, 128, 128, 128, 128, 128});
    const Bytes rgb = norbtool::FrameToRgb(f, frame.data());
    const auto blue = [&](int row, int col) { return rgb[(row * 3 + col) * 3 + 2]; };
    EXPECT_EQ(blue(0, 0), blue(1, 1));
    EXPECT_LT(blue(0, 1), blue(0, 2)) << "column 2 takes the second chroma sample";
    // Row 2 takes the second chroma row, whose samples are neutral.
    EXPECT_EQ(blue(2, 0), 128);
    // The buffer still holds the coloured chroma bytes, so uniform grey (9 pixels of 3 bytes)
    // shows that they are ignored.
    f.chroma = norbtool::Chroma::kMono;
    EXPECT_EQ(norbtool::FrameToRgb(f, frame.data()), Bytes(27, 128));
}

// Reads a PNG: width, height and RGB rows.
bool ReadPng(const std::string &path, int32_t *w, int32_t *h, Bytes *rgb) {
    png_image image = {};
    // libpng's simplified API refuses an image whose version is not set; the other fields must
    // start at zero.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The output format has to be chosen after the header is read, which fills it in, and before
    // the size is computed, which depends on it.
    image.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(image));
    *w = static_cast<int32_t>(image.width);
    *h = static_cast<int32_t>(image.height);
    // A row stride of 0 means rows packed without padding, the layout the comparison with
    // SideBySide needs.
    return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

TEST(Preview, ToolWritesBeforeAndAfterOfTheChosenFrame) {
    tooltest::ScratchDir dir;
    tooltest::Clip clip = tooltest::SampleClip(176, 144, 5);
    for (const char *range : {"", " XCOLORRANGE=FULL"}) {
        SCOPED_TRACE(range);
        // The samples stay the same and only the header's range tag changes, so the preview has to
        // take its conversion from the header.
        clip.header = std::string("YUV4MPEG2 W176 H144 F25:1 C420jpeg") + range;
        tooltest::WriteFile(dir.File("in.y4m"), tooltest::ClipBytes(clip));
        for (const std::vector<std::string> &extra :
             {std::vector<std::string>{}, std::vector<std::string>{"--preview-frame", "4"}}) {
            const int frame = extra.empty() ? 2 : 4;  // the middle one by default
            SCOPED_TRACE(frame);
            std::vector<std::string> args = {"dehaze", "in.y4m", "out.y4m", "-q", "--preview", "p.png"};
            args.insert(args.end(), extra.begin(), extra.end());
            const tooltest::ToolRun run = tooltest::RunNorb(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.err;
            tooltest::Clip out;
            std::string error;
            ASSERT_TRUE(tooltest::ParseClip(tooltest::ReadFile(dir.File("out.y4m")), &out, &error));
            // Both halves are converted with the input's format; the right half uses the frames
            // the tool wrote to out.y4m, so the preview must show what was really output.
            norbtool::VideoFormat format;
            ASSERT_TRUE(norbtool::ParseY4mHeader(clip.header, &format, &error));
            int32_t w = 0, h = 0;
            Bytes png;
            ASSERT_TRUE(ReadPng(dir.File("p.png"), &w, &h, &png));
            int32_t expected_width = 0;
            const Bytes expected = norbtool::SideBySide(norbtool::FrameToRgb(format, clip.frames[frame].data()),
                                                        norbtool::FrameToRgb(format, out.frames[frame].data()), 176,
                                                        144, &expected_width);
            EXPECT_EQ(w, 2 * 176 + norbtool::kPreviewGutter);
            EXPECT_EQ(w, expected_width);
            EXPECT_EQ(h, 144);
            EXPECT_TRUE(png == expected);
            // All four runs share this directory and replace the same two outputs, so a leftover
            // temporary file from any of them shows up here.
            EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.y4m", "out.y4m", "p.png"}));
        }
    }
}

// ---------------------------------------------------------------------------

TEST(Progress, LinesForKnownAndUnknownLengths) {
    // 15 frames in 1.5 s are 10 fps; the 15 still to come need another 1.5 s, shown as 0:02.
    const std::string bar = norbtool::ProgressLine("norb wb", 15, 30, 1.5, 80);
    EXPECT_EQ(bar.rfind("norb wb: [####", 0), 0u) << bar;
    EXPECT_NE(bar.find("]  50%  15/30 frames  10.0 fps  0:02 left"), std::string::npos) << bar;
    // The line stays one column short of the terminal's width: at most 79 of 80 here, exactly 39
    // of 40 below.
    EXPECT_LE(bar.size(), 79u);
    EXPECT_EQ(norbtool::ProgressLine("norb wb", 15, 30, 1.5, 40).size(), 39u) << "fitted to narrow terminals";
    // A total of -1 stands for an unknown length, which leaves no bar, percentage or time left,
    // just the count and the rate.
    EXPECT_EQ(norbtool::ProgressLine("norb wb", 12, -1, 2.0, 80), "norb wb: 12 frames  6.0 fps");
    EXPECT_EQ(norbtool::SummaryLine("norb wb", 30, 1.25), "norb wb: 30 frames in 1.25 s (24.0 fps)");
    EXPECT_EQ(norbtool::SummaryLine("norb wb", 1, 0.5), "norb wb: 1 frame in 0.50 s (2.0 fps)");
}

// Reads until end of file or an error. A non-blocking descriptor with nothing left returns -1,
// which ends the loop as well.
std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

TEST(Progress, LiveLineOnlyOnATerminal) {
    // A pseudo-terminal stands in for the user's terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The terminal's other side can be opened by name only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE *terminal = std::fopen(ptsname(master), "w");
    ASSERT_NE(terminal, nullptr);
    {
        norbtool::Progress progress("norb hdr", 10, false, terminal);
        progress.Update(3);
        progress.Finish(10);
    }
    // Closing flushes what stdio still buffers, so it must come before the master side is read.
    std::fclose(terminal);
    // Without this the last read could wait for more output instead of ending the loop in Drain.
    fcntl(master, F_SETFL, O_NONBLOCK);
    const std::string shown = Drain(master);
    close(master);
    // The carriage return is what redraws the line in place. The checks search for pieces because
    // the text holds several updates and the terminal layer may alter line ends.
    EXPECT_NE(shown.find("\rnorb hdr: ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("3/10 frames"), std::string::npos) << shown;
    EXPECT_NE(shown.find("norb hdr: 10 frames in "), std::string::npos) << shown;

    // A regular file is no terminal: the summary alone is written, or nothing when quiet.
    for (bool quiet : {false, true}) {
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            norbtool::Progress progress("norb hdr", 10, quiet, file);
            progress.Update(3);
            progress.Finish(10);
        }
        // Drain reads the descriptor beneath the stream, so rewind has to flush the buffered text
        // and move the shared file offset back to the start first.
        std::rewind(file);
        const std::string text = Drain(fileno(file));
        std::fclose(file);
        if (quiet)
            EXPECT_EQ(text, "");
        else
            EXPECT_EQ(text.rfind("norb hdr: 10 frames in ", 0), 0u) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

}  // namespace
