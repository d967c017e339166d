#pragma once

#include <QRgb>
#include <QString>

#include "core/Json.h"

// A label of the organization, attached to issues.
struct Label
{
    QString id;
    QString name;
    QString color = QStringLiteral("#666666");   // colour text, normally "#RRGGBB"

    static Label fromJson(const Json &json);

    QRgb colorValue() const;
    friend bool operator==(const Label &, const Label &) = default;
};

// A label's colour text as an ARGB colour: the first "#" becomes "0xFF" and the result is read as
// an integer literal (hexadecimal after "0x", decimal otherwise), of which the low 32 bits are the
// colour. "#RRGGBB" is opaque, "#AARRGGBB" keeps its alpha; text that does not parse gives grey.
QRgb labelColor(const QString &colorText);
