/*
 * Builds the Russian labels of the file structure viewer once, on the first call, in a
 * function-local static set up by a lambda, and returns it by reference.
 */
#include "service/filestruct_texts.h"

#include <string>

namespace th::svc {

const reports::FileStructTexts& fileStructTexts() {
    static const reports::FileStructTexts t = [] {
        reports::FileStructTexts x;
        x.number = "Номер ТГ - ";
        x.productionDate = "Дата выпуска ТГ - ";
        x.dateCopy = "копия даты - ";
        x.location = "Месторасположение Термогигрометра ";
        x.company = "Организация ";
        x.person = "Ответственное лицо ";
        x.internalSensor = "Внутренний датчик";
        x.externalSensor = "Внешний датчик";
        x.sensorNumber = "Номер датчика -  ";
        x.sensorDate = "Дата выпуска датчика -  ";
        x.lastWrite = "Последний доступ для записи - ";
        x.fileSize = "Размер файла (байт) -  ";
        x.runStart = "Время начала блока - ";
        x.runEnd = "Время конца блока - ";
        x.logical = "логическое ";
        x.physical = "физическое ";
        x.address = ", адрес в файле БД - ";
        // The notice writes reports::kMaxSlotRuns as a decimal number through std::to_string, so
        // its count follows that constant, which is why <string> is included.
        x.runsCut = "Показаны первые " + std::to_string(reports::kMaxSlotRuns) + " блоков; остальные не показаны";
        return x;
    }();
    return t;
}

}  // namespace th::svc
