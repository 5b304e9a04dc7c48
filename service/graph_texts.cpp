#include "service/graph_texts.h"

namespace th::svc {

const reports::GraphTexts& graphTexts() {
    static const reports::GraphTexts texts = [] {
        reports::GraphTexts t;
        t.locationLabel = "Месторасположение Термогигрометра";
        t.companyLabel = "Организация";
        t.personLabel = "Ответственное лицо";
        t.signatureLabel = "Подпись";
        t.signatureLine = "____________________________________";
        t.sensorLabel = "Датчик ";
        t.serialLabel = "Серийный № ";
        t.reCheckLabel = "Следущая поверка ";
        t.internalSensor = "Внутренний датчик";
        t.externalSensor = "Внешний датчик";
        t.title = "Графическое представление данных за ";
        t.titleSeparator = "..";
        t.temperatureCaption = "T,C";
        t.humidityCaption = "Rh,%";
        return t;
    }();
    return texts;
}

}  // namespace th::svc
