/*
 * Builds, once each, the fixed Russian texts that report pages print. The header texts are shared:
 * the logbook texts copy them into their PageHeaderTexts part, so both always carry the same
 * labels.
 */
#include "service/report_texts.h"

namespace th::svc {

const reports::PageHeaderTexts& pageHeaderTexts() {
    // The lambda fills the struct once on first call, and C++ makes that static's initialisation
    // thread-safe. Callers keep a reference that stays valid for the whole program.
    static const reports::PageHeaderTexts texts = [] {
        reports::PageHeaderTexts t;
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
        return t;
    }();
    return texts;
}

const reports::LogbookTexts& logbookTexts() {
    static const reports::LogbookTexts texts = [] {
        reports::LogbookTexts t;
        // Assigning through a base reference copies only the header part. The logbook's own fields
        // are then set below.
        static_cast<reports::PageHeaderTexts&>(t) = pageHeaderTexts();
        t.title = "Журнал регистрации температуры и влажности";
        t.rangeFrom = "c ";  // Latin c
        t.rangeTo = " по ";
        t.pageLabel = "Cтр. ";  // Latin C
        t.date = "Дата";
        t.time = "Время";
        t.temperature = "T,°C";
        t.temperatureNorm = "T норма";
        t.result = "результат";
        t.humidity = "Rh,%";
        t.humidityNorm = "Rh норма";
        t.rangesChanged = "Диапазоны изменялись";
        t.note = "Примечание";
        t.readings = "Показания";
        t.morning = "8:00";
        t.evening = "20:00";
        t.normal = "Норма";
        t.normalMean = "Норма !";
        t.alarm = "Тревога";
        t.changedMark = "                Да";
        t.blank = " ";
        return t;
    }();
    return texts;
}

}  // namespace th::svc
