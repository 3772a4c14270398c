/*
 * Checks the exact text, down to spaces, escape codes and newlines, that the logging functions
 * write to standard output. Each test opens a StdoutCapture, makes its calls and compares what
 * finish() returns with a literal string, so a change of format must be matched here. Matrix and
 * image output is framed by kSeparator.
 */
#include "Log.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

const std::string kSeparator = "--------------------------";

// The carriage return comes before the colour reset and no newline follows, so the next draw
// starts over the same line.
std::string progressLine(const std::string& frame, const std::string& percent) {
    return " \x1b[32m" + frame + " [ " + percent + " % ]" + std::string(19, ' ') + "\r\x1b[0m";
}

TEST(LogProgress, DrawsTheRotatedFrameAndPercentage) {
    struct Case {
        float val;
        const char* frame;
        const char* percent;
    };
    // The frame is turned right by the whole percent modulo 10, with the fraction dropped: 0.0899
    // is 8.99 %, so 8 places, which moves "rking..." in front of "Wo". At 50 % the turn is
    // complete.
    const Case cases[] = {
        {0.0f, "Working...", "0.00"},   {0.25f, "ng...Worki", "25.00"},
        {1.0f, "Working...", "100.00"}, {0.031f, "...Working", "3.10"},
        {0.999f, "orking...W", "99.90"}, {0.5f, "Working...", "50.00"},
        {0.01f, ".Working..", "1.00"},  {0.0899f, "rking...Wo", "8.99"},
    };
    for (const Case& c : cases) {
        StdoutCapture capture;
        log_progress(c.val);
        EXPECT_EQ(progressLine(c.frame, c.percent), capture.finish()) << "val " << c.val;
    }
}

TEST(LogProgress, SuccessiveCallsOverwriteOneLine) {
    StdoutCapture capture;
    log_progress(0.0f);
    log_progress(1.0f);
    const std::string text = capture.finish();
    EXPECT_EQ(progressLine("Working...", "0.00") + progressLine("Working...", "100.00"), text);
    EXPECT_EQ(std::string::npos, text.find('\n'));
}

TEST(LogInfo, FormatsWithoutAddingANewline) {
    StdoutCapture capture;
    log_info("a%db", 5);
    // The width of 5 pads 1.50 with one space, hence the gap after the bar.
    log_info("%s|%5.2f", "x", 1.5);
    EXPECT_EQ("a5bx| 1.50", capture.finish());
}

TEST(LogVerbose, PrintsNothing) {
    StdoutCapture capture;
    log_verbose("Grayscale completed\n");
    log_verbose("%d %s\n", 3, "x");
    log_verbose_flush("Outputing Steps\n");
    log_verbose_flush("%d\n", 7);
    EXPECT_EQ("", capture.finish());
}

TEST(LogSm, RunsNumbersTogetherAndEndsWithoutNewline) {
    float one[] = {1.0f};
    SquareMatrix single{1, one};
    {
        // The inner scope ends this capture before the next one starts on the same stdout.
        StdoutCapture capture;
        log_sm(&single);
        EXPECT_EQ(kSeparator + "\n1.000000\n\n" + kSeparator, capture.finish());
    }
    float nine[] = {1, 2, 3, 4, 5, 6, 7, 8, -0.5f};
    SquareMatrix three{3, nine};
    StdoutCapture capture;
    log_sm(&three);
    EXPECT_EQ(kSeparator + "\n1.0000002.0000003.000000\n4.0000005.0000006.000000\n"
                           "7.0000008.000000-0.500000\n\n" + kSeparator,
              capture.finish());
}

TEST(LogIm, WholeTableAndCappedCorner) {
    // Cells are padded to three characters; 1000 needs four and widens its cell instead of being
    // cut.
    uint32_t values[] = {1, 22, 333, 4, 5, 1000};
    UI_Matrix table{3, 2, values};
    {
        StdoutCapture capture;
        log_im(&table);
        EXPECT_EQ(kSeparator + "\n[  1][ 22][333]\n[  4][  5][1000]\n" + kSeparator + "\n",
                  capture.finish());
    }
    // The cap keeps the table's own row stride.
    StdoutCapture capture;
    // Row 1 must start at index 3 (value 4); a stride of 2 would start it at 333.
    log_im_cap(&table, 2, 2);
    EXPECT_EQ(kSeparator + "\n[  1][ 22]\n[  4][  5]\n" + kSeparator + "\n", capture.finish());
}

TEST(LogI, ChannelsRunTogetherInsideEachPixelFrame) {
    OwnedImage image(2, 1, 3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    {
        StdoutCapture capture;
        log_i(&image.img);
        EXPECT_EQ(kSeparator + "\n [ 123 ]  [ 456 ] \n" + kSeparator + "\n", capture.finish());
    }
    OwnedImage grey(1, 2, 1, std::vector<uint8_t>{0, 255});
    StdoutCapture capture;
    log_i(&grey.img);
    EXPECT_EQ(kSeparator + "\n [ 0 ] \n [ 255 ] \n" + kSeparator + "\n", capture.finish());
}

TEST(LogD, SignedValuesPerElementAndZeroWidthElements) {
    const int16_t data[] = {-1, 2, 300, -32768};
    {
        StdoutCapture capture;
        // Width 1, height 2, two values per element: -1 and 2 join as -12, and -32768 is the
        // lowest int16_t.
        log_d(data, 1, 2, 2);
        EXPECT_EQ(kSeparator + "\n [ -12 ] \n [ 300-32768 ] \n" + kSeparator + "\n",
                  capture.finish());
    }
    // With no value per element only the frames are printed.
    StdoutCapture capture;
    log_d(data, 2, 1, 0);
    EXPECT_EQ(kSeparator + "\n [  ]  [  ] \n" + kSeparator + "\n", capture.finish());
}

}  // namespace
