#pragma once
// Conversions between Qt's types and the core's: UTF-8 texts and date values.
#include <QDate>
#include <QString>
#include <string>
#include <string_view>

#include "common/timebase.h"

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string ss(const QString& s) { return s.toStdString(); }

// Day of a date value (time of day dropped) and back.
inline QDate toQDate(double d) {
    th::CivilDate c = th::decodeDate(d);
    return QDate(c.year, c.month, c.day);
}
inline double fromQDate(const QDate& d) { return th::encodeDate(d.year(), d.month(), d.day()); }
