#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// A literal of the tests in UTF-8, as QString compares it.
inline QString u(const char* text) { return QString::fromUtf8(text); }

// The documents made at build time for the reader tests.
inline QString previewFixturePath(const QString& name) { return QStringLiteral(VEMTRA_PREVIEW_FIXTURES "/") + name; }

inline QByteArray previewFixture(const QString& name)
{
    QFile file(previewFixturePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}
