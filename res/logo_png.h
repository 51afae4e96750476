// The banner logo, a PNG file compiled into the program (generated from res/logo.png).
#pragma once

#include <cstddef>

extern const unsigned char kLogoPng[];
extern const size_t kLogoPngSize;
