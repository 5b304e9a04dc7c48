/*
 * Puts text on the system clipboard in two forms inside one QMimeData: Unicode text and a
 * Windows-1251 byte copy. Reading gives back only the Unicode text.
 */
#include "app/RusClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "common/codepage.h"

void TRusClipboard::setAsText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    const std::string cp = th::utf8ToCp1251(text.toStdString());
    data->setData(QStringLiteral("text/plain;charset=windows-1251"),
                  QByteArray(cp.data(), static_cast<qsizetype>(cp.size())));
    // The clipboard takes ownership of data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

QString TRusClipboard::asText() const { return QGuiApplication::clipboard()->text(); }
