#pragma once
// Turns a page's recording into the operators of its content stream.
#include <string>

#include "pdf/fontresources.h"
#include "pdf/recording.h"

namespace th::pdf {

// The content of a page `pageHeightPt` points high. Font resources are made
// in `fonts` as the texts need them.
std::string renderPage(const Recording& rec, int pageHeightPt, FontResources& fonts);

}  // namespace th::pdf
