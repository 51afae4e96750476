// The banner logo, PNG files compiled into the program (generated from res/logo.png at 100 %,
// res/logo-150.png and res/logo-200.png, the same drawing at 150 % and 200 %).
#pragma once

#include <cstddef>

extern const unsigned char kLogoPng[];
extern const size_t kLogoPngSize;
extern const unsigned char kLogoPng150[];
extern const size_t kLogoPng150Size;
extern const unsigned char kLogoPng200[];
extern const size_t kLogoPng200Size;
