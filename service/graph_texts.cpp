/*
 * Builds the graph page texts once: the shared page-header texts are copied into the
 * PageHeaderTexts base part, then the graph's own title and axis captions are set, and the result
 * is kept in a static returned by reference.
 */
#include "service/graph_texts.h"

#include "service/report_texts.h"

namespace th::svc {

const reports::GraphTexts& graphTexts() {
    static const reports::GraphTexts texts = [] {
        reports::GraphTexts t;
        // The cast makes the assignment copy only the base part, leaving the graph-specific fields
        // to be set below.
        static_cast<reports::PageHeaderTexts&>(t) = pageHeaderTexts();
        t.title = "Графическое представление данных за ";
        t.titleSeparator = "..";
        t.temperatureCaption = "T,C";
        t.humidityCaption = "Rh,%";
        return t;
    }();
    return texts;
}

}  // namespace th::svc
