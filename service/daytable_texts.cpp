/*
 * Builds the day table's Russian texts once, on the first call, in a function-local static set up
 * by a lambda, and hands every caller a reference to that same object.
 */
#include "service/daytable_texts.h"

namespace th::svc {

const reports::DayTableTexts& dayTableTexts() {
    static const reports::DayTableTexts t = [] {
        reports::DayTableTexts x;
        x.controlOn = "     Да";
        x.controlOff = "     Нет";
        x.temperatureLimits = "пороги t в °C для  внешнего датчика: ";
        x.humidityLimits = "пороги Rh в % для внешнего датчика: ";
        x.limitsTo = " ÷ ";
        x.limitsInternal = " для внутреннего: ";
        x.gapFrom = "С ";
        x.gapTo = " по ";
        x.gapMissing = " данные отсутствуют";
        return x;
    }();
    return t;
}

}  // namespace th::svc
