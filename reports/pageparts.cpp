/*
 * Draws the labelled fields of the report pages' header block. setReportFont sets size, style and
 * black colour, and the two label helpers each draw a bold label followed by its value, placed
 * either below it or to its right.
 */
#include "reports/pageparts.h"

namespace th::reports {

void setReportFont(pdf::PageCanvas& c, int size, bool bold, bool underline) {
    c.Font.Size = size;
    c.Font.Style = {.bold = bold, .underline = underline};
    c.Font.Color = 0;
}

void labelAbove(pdf::PageCanvas& c, int size, int x, int y, const std::string& label, const std::string& value) {
    setReportFont(c, size, true);
    c.TextOut(x, y, label);
    // The height is measured while the bold font is still set, so the value starts 10 units below
    // the bold label.
    const int h = c.TextHeight(label);
    setReportFont(c, size, false, true);
    c.TextOut(x, y + h + 10, value);
}

void labelInline(pdf::PageCanvas& c, int size, int x, int y, const std::string& label, const std::string& value) {
    setReportFont(c, size, true);
    c.TextOut(x, y, label);
    // The width is taken in the bold font, so the plain value starts right where the bold label
    // ends.
    const int w = c.TextWidth(label);
    setReportFont(c, size);
    c.TextOut(x + w, y, value);
}

}  // namespace th::reports
