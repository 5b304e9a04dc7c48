/*
 * Derives the card data file path and the re-check date text from the current selection, each
 * empty when nothing is selected.
 */
#include "app/values.h"

#include "card/cardfile.h"

std::string SelectedCard::SDFileName() const {
    if (!medium) return {};
    return th::card::cardFilePath(*medium, std::string(th::card::kDataFileName));
}

QString SelectedLogger::selectedTHReCheckDate() const {
    if (!view) return {};
    const std::string& s = view->card.reCheckText;
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
