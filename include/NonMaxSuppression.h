// Stage 4: thinning of gradient ridges along their direction class.
#pragma once

#include "Structs.h"

void applyNonMaxSuppression(const Image* lum, const Image* angle, Image* dst);
// Vectorised twin: the same output, byte for byte.
void applyNonMaxSuppression_asm(const Image* lum, const Image* angle, Image* dst);
// 1 when byte bOffset of pixel (x, y) is not below both neighbours named by `angle`.
char isMax(const Image* image, const unsigned int x, const unsigned int y, const unsigned char angle,
           const unsigned char bOffset);
