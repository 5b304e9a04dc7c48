#pragma once
// The clipboard with Russian text: the plain text, plus the same text in
// Windows-1251 under "text/plain;charset=windows-1251" for programs that
// read 8-bit text with a Russian locale.
#include <QString>

class TRusClipboard {
public:
    void setAsText(const QString& text);
    QString asText() const;
};
