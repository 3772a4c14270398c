// Buffer helpers, checked allocation and the convolutions blur and Sobel rest on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ConvolutionKernel.h"
#include "Structs.h"

// Allocation that never hands back null: on failure it prints one error line
// to standard output and ends the process with status 1. A request of zero
// bytes still yields a valid, freeable block.
void* checkedMalloc(size_t bytes);
void* checkedCalloc(size_t count, size_t size);
// For blocks allocated elsewhere (the decoder, the SIMD kernels): returns
// `block`, or reports and exits like checkedMalloc when it is null.
void* checkAllocation(void* block, size_t bytes);

// Every vectorised stage has one shape: its output records get their format
// and block from emptyImageWithFormat (or from a kernel that allocates them
// itself); it runs its kernel; a block the kernel allocated goes through
// checkAllocation; then the pixels the kernel leaves, over the range that
// the stage's coverage function gives (grayKernelCoverage,
// thresholdKernelCoverage, nonMaxKernelColumns, the convolution frame), are
// written with the scalar twin's single-pixel rule (grayOfPixel,
// thresholdLevel, thinnedPixel, performConvolutionStep).

// Gives `dst` the format and a fresh, indeterminate block of width*height*bpp bytes.
// The previous block of `dst` is not released.
void emptyImageWithFormat(uint16_t width, uint16_t height, uint8_t bpp, Image* dst);
// Moves the storage of `src` into `dst` (formats must match); both then share it.
void replaceImage(const Image* src, Image* dst);
// dst byte i = byteOfSum(src[i]) = min(|src[i]|, 255) for the width*height*bpp elements of dst.
void replaceData(const int16_t* src, Image* dst);
UI_Matrix getUI_Matrix(uint32_t width, uint32_t height);
UI_Matrix getUI_Matrix_v(uint32_t width, uint32_t height, uint8_t defaultValue);

// Truncates a convolution sum toward zero and saturates it to int16
// (NaN gives 0).
int16_t convolutionSumToInt16(float sum);

// Correlation of a one-byte image with a packed odd kernel, centre-row /
// centre-column border rule; returns a malloc'd array of width*height sums.
int16_t* convolute_c(const Image* src, const SquareMatrix* mat);
// The value convolute_c computes at (x, y), stored at *dst.
void performConvolutionStep(const Image* image, const SquareMatrix* mat, uint32_t x, uint32_t y,
                            int16_t* dst);

// Fills every element of `result` outside the interior of a `mat`-sized kernel
// (the frame convolute_asm_1bpp leaves unwritten) with performConvolutionStep,
// using the packed kernel `mat`. The frame's ranges are limited to the image,
// so an image narrower or lower than the kernel is filled whole.
void fillConvolutionFrame(const Image* src, const SquareMatrix* mat, int16_t* result);
