#pragma once

#include <QString>
#include <QVariantMap>

namespace ovk::scanstate {

// SHA-256 over the signature configuration files as the engine finds them;
// 64 lower-case hex digits, empty when a file exists but cannot be read.
QString configurationFingerprint();

// Whether a resume map's checkpoint can be continued on a device of that size.
bool validResumeState(const QVariantMap& state, quint64 deviceSize);

QString resumeDescription(const QVariantMap& state);

} // namespace ovk::scanstate
