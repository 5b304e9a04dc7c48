#pragma once
// Drawing pieces that the logbook page and the graph page share: the font
// setting of their texts and the labelled fields of their header block.
#include <string>

#include "pdf/pdfdocument.h"

namespace th::reports {

// The texts of the header block that the logbook page and the graph page
// share: the card's fields, the signature line and the inline labels.
struct PageHeaderTexts {
    std::string locationLabel;   // above the location
    std::string companyLabel;
    std::string personLabel;
    std::string signatureLabel;
    std::string signatureLine;   // the line to sign on
    std::string sensorLabel;     // inline labels, each followed by its value
    std::string serialLabel;
    std::string reCheckLabel;
    std::string internalSensor;  // the sensor's value text
    std::string externalSensor;
};

// Arial of `size` in black, bold and underlined as asked.
void setReportFont(pdf::PageCanvas& c, int size, bool bold = false, bool underline = false);

// A bold label of size `size` at (x, y) with its value underlined below it.
void labelAbove(pdf::PageCanvas& c, int size, int x, int y, const std::string& label, const std::string& value);

// A bold label at (x, y) with its value right after it on the same line.
void labelInline(pdf::PageCanvas& c, int size, int x, int y, const std::string& label, const std::string& value);

}  // namespace th::reports
